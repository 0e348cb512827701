#include "filemode/readers/audio_file_reader.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "analysis/analyzer.h"
#include "filemode/readers/audio_formats.h"
#include "tests/filemode/ffmpeg_command.h"
#include "tests/filemode/file_bytes.h"
#include "tests/filemode/scratch_dir.h"
#include "tests/filemode/wav_file.h"

namespace glowbeat {
namespace {

using testing::ScratchDir;
using testing::WavEncoding;
using testing::WavFile;

std::vector<float> read_all(const std::filesystem::path& path) {
  auto result = read_first_channel(path.string());
  if (auto* error = std::get_if<ReadError>(&result)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  std::vector<float> out;
  std::get<DecodedAudio>(result).samples.for_each([&](float x) { out.push_back(x); });
  return out;
}

DecodedAudio read_whole(const std::filesystem::path& path) {
  auto result = read_first_channel(path.string());
  if (auto* error = std::get_if<ReadError>(&result)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::move(std::get<DecodedAudio>(result));
}

std::vector<float> samples_of(const DecodedAudio& decoded) {
  std::vector<float> out;
  decoded.samples.for_each([&](float x) { out.push_back(x); });
  return out;
}

TEST(AudioFileReader, StoredValuesBecomeFloatsAtFullScale) {
  const struct {
    const char* name;
    WavEncoding encoding;
    std::vector<double> stored;
    std::vector<float> want;
  } cases[] = {
      {"u8", WavEncoding::u8, {0, 64, 128, 255}, {-1.0f, -0.5f, 0.0f, 127.0f / 128}},
      {"s16",
       WavEncoding::s16,
       {-32768, -16384, 0, 1, 32767},
       {-1.0f, -0.5f, 0.0f, 1.0f / 32768, 32767.0f / 32768}},
      {"s24",
       WavEncoding::s24,
       {-8388608, 4194304, 1, 8388607},
       {-1.0f, 0.5f, 1.0f / 8388608, 8388607.0f / 8388608}},
      {"s32", WavEncoding::s32, {-2147483648.0, 1073741824.0, 0}, {-1.0f, 0.5f, 0.0f}},
      {"f32", WavEncoding::f32, {-1.0, 0.25, 1.5, -3.0}, {-1.0f, 0.25f, 1.5f, -3.0f}},
      {"f64", WavEncoding::f64, {-1.0, 0.125, 2.0}, {-1.0f, 0.125f, 2.0f}},
  };
  // Little- and big-endian (RIFX) files, each with a plain and an
  // extensible format chunk.
  const struct {
    const char* name;
    bool big_endian;
    bool extensible;
  } layouts[] = {
      {"riff", false, false}, {"riff-ext", false, true}, {"rifx", true, false}, {"rifx-ext", true, true}};
  ScratchDir dir;
  for (const auto& layout : layouts) {
    for (const auto& c : cases) {
      WavFile wav = testing::mono(c.stored, c.encoding);
      wav.raw = true;
      wav.big_endian = layout.big_endian;
      wav.extensible = layout.extensible;
      const auto path = dir / (std::string(layout.name) + "-" + c.name + ".wav");
      wav.write(path);
      EXPECT_EQ(read_all(path), c.want) << layout.name << " " << c.name;
    }
  }
}

// A big-endian WAV keeps the reader's promises for whole files: only the
// first channel, every frame, a cut-short file read to its last whole frame.
TEST(AudioFileReader, ReadsBigEndianWavLikeAnyOther) {
  ScratchDir dir;
  WavFile wav = testing::mono({}, WavEncoding::s24);
  wav.channels = 3;
  wav.big_endian = true;
  std::vector<float> first;
  for (int j = 0; j < 6000; ++j) {
    for (int c = 0; c < 3; ++c) wav.samples.push_back(c == 0 ? (j % 64) / 64.0 : -0.5);
    first.push_back(static_cast<float>((j % 64) / 64.0));
  }
  wav.write(dir / "be.wav");
  EXPECT_EQ(read_all(dir / "be.wav"), first);

  std::filesystem::resize_file(dir / "be.wav", 44 + 5000 * 9 + 4);
  const DecodedAudio cut = read_whole(dir / "be.wav");
  EXPECT_EQ(samples_of(cut), std::vector<float>(first.begin(), first.begin() + 5000));
  EXPECT_NE(cut.damage.find("5000 of the 6000 frames"), std::string::npos) << cut.damage;
}

// What `cat file | glowbeat --test /dev/stdin` hands the reader: the bytes
// once, in order, with no length to look at.
std::variant<DecodedAudio, ReadError> read_through_pipe(const std::string& bytes) {
  int ends[2];
  if (::pipe(ends) != 0) return ReadError{"no pipe"};
  // A reader that refuses the stream stops reading; the writer then fails
  // rather than ends the test process.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&bytes, in = ends[1]] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(in, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in);
  });
  auto result = read_first_channel("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  writer.join();
  return result;
}

// A big-endian WAV from a pipe reads as it does from the file; so does a
// little-endian one, whose first bytes the reader looked at before FFmpeg.
TEST(AudioFileReader, ReadsWavFromAPipeAsFromAFile) {
  const struct {
    const char* name;
    WavEncoding encoding;
    bool big_endian;
    bool extensible;
    int channels;
  } cases[] = {
      {"rifx-s16", WavEncoding::s16, true, false, 2},     {"rifx-s24-ext", WavEncoding::s24, true, true, 1},
      {"rifx-f32", WavEncoding::f32, true, false, 3},     {"rifx-u8-ext", WavEncoding::u8, true, true, 2},
      {"riff-s24-ext", WavEncoding::s24, false, true, 2}, {"riff-f64", WavEncoding::f64, false, false, 1},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    WavFile wav = testing::mono({}, c.encoding);
    wav.channels = c.channels;
    wav.big_endian = c.big_endian;
    wav.extensible = c.extensible;
    for (double x : testing::sine(6000, 1000, 48000, 0.8)) {
      for (int ch = 0; ch < c.channels; ++ch) wav.samples.push_back(ch == 0 ? x : -0.25);
    }
    const auto path = dir / (std::string(c.name) + ".wav");
    wav.write(path);
    const DecodedAudio from_file = read_whole(path);
    ASSERT_EQ(from_file.samples.size(), 6000u) << c.name;
    auto piped = read_through_pipe(testing::read_bytes(path));
    if (auto* error = std::get_if<ReadError>(&piped)) {
      ADD_FAILURE() << c.name << ": " << error->message;
      continue;
    }
    EXPECT_EQ(samples_of(std::get<DecodedAudio>(piped)), samples_of(from_file)) << c.name;
    EXPECT_EQ(std::get<DecodedAudio>(piped).damage, "") << c.name;
  }
}

// A writer to a pipe cannot go back to fill in the length: it leaves 0 or
// all ones, and the samples run to the end. A stream that ends before the
// length it declares is read to its last whole frame, with a note.
TEST(AudioFileReader, ReadsABigEndianWavStreamToItsEnd) {
  ScratchDir dir;
  WavFile wav = testing::mono(testing::sine(8000, 1000, 48000), WavEncoding::s16);
  wav.big_endian = true;
  wav.write(dir / "be.wav");
  const std::string whole = testing::read_bytes(dir / "be.wav");
  const auto want = samples_of(read_whole(dir / "be.wav"));
  for (const char* length : {"\0\0\0\0", "\xff\xff\xff\xff"}) {
    std::string streamed = whole;
    streamed.replace(40, 4, length, 4);
    auto read = read_through_pipe(streamed);
    ASSERT_TRUE(std::holds_alternative<DecodedAudio>(read)) << std::get<ReadError>(read).message;
    EXPECT_EQ(samples_of(std::get<DecodedAudio>(read)), want);
    EXPECT_EQ(std::get<DecodedAudio>(read).damage, "");
  }
  auto cut = read_through_pipe(whole.substr(0, 44 + 5000 * 2 + 1));
  ASSERT_TRUE(std::holds_alternative<DecodedAudio>(cut)) << std::get<ReadError>(cut).message;
  EXPECT_EQ(samples_of(std::get<DecodedAudio>(cut)), std::vector<float>(want.begin(), want.begin() + 5000));
  EXPECT_NE(std::get<DecodedAudio>(cut).damage.find("5000 of the 8000 frames"), std::string::npos)
      << std::get<DecodedAudio>(cut).damage;

  // One it cannot read is refused as from a file, not handed on as noise.
  std::string adpcm = whole;
  adpcm[21] = 2;  // format tag 2, MS ADPCM
  auto refused = read_through_pipe(adpcm);
  ASSERT_TRUE(std::holds_alternative<ReadError>(refused));
  EXPECT_NE(std::get<ReadError>(refused).message.find("big-endian WAV (RIFX) Glowbeat cannot read"),
            std::string::npos)
      << std::get<ReadError>(refused).message;
}

// The format code leading an extensible header's sub-format GUID, as the
// writers of big-endian files put it: the first field whole in the file's
// order, the bytes of the little-endian GUID, or (sox) a 16-bit code in the
// file's order and two zero bytes.
TEST(AudioFileReader, ReadsTheSubFormatCodeAsEachWriterPutsIt) {
  ScratchDir dir;
  WavFile wav = testing::mono(testing::sine(5000, 1000, 48000), WavEncoding::s24);
  wav.big_endian = true;
  wav.extensible = true;
  wav.write(dir / "ext.wav");
  const auto want = samples_of(read_whole(dir / "ext.wav"));
  ASSERT_EQ(want.size(), 5000u);
  std::string bytes = testing::read_bytes(dir / "ext.wav");
  // RIFX, WAVE, the fmt chunk's head, then 24 bytes of the format before the GUID.
  const std::size_t guid = 12 + 8 + 24;
  ASSERT_EQ(bytes.compare(guid + 8, 8, "\x80\x00\x00\xaa\x00\x38\x9b\x71", 8), 0);
  for (const char* code : {"\0\0\0\x01", "\x01\0\0\0", "\0\x01\0\0"}) {
    bytes.replace(guid, 4, code, 4);
    testing::write_bytes(dir / "ext.wav", bytes);
    EXPECT_EQ(samples_of(read_whole(dir / "ext.wav")), want);
  }
}

TEST(AudioFileReader, KeepsOnlyTheFirstChannel) {
  ScratchDir dir;
  for (int channels : {2, 3, 6}) {
    WavFile wav = testing::mono({}, WavEncoding::f32);
    wav.channels = channels;
    std::vector<float> first;
    for (int j = 0; j < 5000; ++j) {
      for (int c = 0; c < channels; ++c) wav.samples.push_back(c == 0 ? j / 8192.0 : -0.75);
      first.push_back(static_cast<float>(j / 8192.0));
    }
    const auto path = dir / ("c" + std::to_string(channels) + ".wav");
    wav.write(path);
    EXPECT_EQ(read_all(path), first) << channels << " channels";
  }
}

// The loudest bin of a frame from the middle of the file's first channel.
std::int64_t loudest_bin(const std::vector<float>& samples) {
  Analyzer analyzer;
  SpectrumFrame last;
  for (std::size_t i = 0; i < samples.size() && i < 4096 * 6; ++i) {
    if (auto frame = analyzer.push(samples[i])) last = std::move(*frame);
  }
  if (last.empty()) return -1;
  return std::max_element(last.begin(), last.end()) - last.begin();
}

// Makes a file with the ffmpeg command line from one second of two tones:
// 1 kHz on the first channel, 5 kHz on the second (or the 1 kHz tone alone
// for a one-channel codec). Only the first may reach the analyzer.
void encode_tones(const std::filesystem::path& path, int rate, int channels, const std::string& options) {
  const std::string r = std::to_string(rate);
  const std::string tones =
      channels == 1 ? "sine=f=1000:r=" + r + ":d=1"
                    : "sine=f=1000:r=" + r + ":d=1[a];sine=f=5000:r=" + r + ":d=1[b];[a][b]amerge=inputs=2";
  const std::string command = testing::ffmpeg_command("-filter_complex '" + tones + "'", options, path);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void expect_one_second_of_1khz(const DecodedAudio& decoded, int rate, const std::string& what) {
  const auto samples = samples_of(decoded);
  EXPECT_NEAR(static_cast<double>(samples.size()), rate, 2500.0 * rate / 48000) << what;
  EXPECT_NEAR(loudest_bin(samples), 1000.0 * 4096 / rate, 1) << what;
  EXPECT_EQ(decoded.damage, "") << what;
}

// Compressed and container formats, written by FFmpeg's own muxers; raw
// streams without a header (G.722, aptX, SBC) are known by their extension.
TEST(AudioFileReader, ReadsEveryFormatItPromises) {
  const struct {
    const char* file;
    int rate;
    int channels;
    const char* options;
  } cases[] = {
      {"s8.wav", 48000, 2, "-c:a pcm_u8"},
      {"s16.wav", 48000, 2, "-c:a pcm_s16le"},
      {"s24.wav", 48000, 2, "-c:a pcm_s24le"},
      {"s32.wav", 48000, 2, "-c:a pcm_s32le"},
      {"f32.wav", 48000, 2, "-c:a pcm_f32le"},
      {"f64.wav", 48000, 2, "-c:a pcm_f64le"},
      {"a.aiff", 48000, 2, "-c:a pcm_s16be"},
      {"a.caf", 48000, 2, "-c:a pcm_s24le"},
      {"a.w64", 48000, 2, "-c:a pcm_s16le"},
      {"a.flac", 48000, 2, "-c:a flac"},
      {"a.mp3", 48000, 2, "-c:a libmp3lame"},
      {"a.ogg", 48000, 2, "-c:a libvorbis"},
      {"flac.oga", 48000, 2, "-c:a flac"},
      {"a.opus", 48000, 2, "-c:a libopus"},
      {"aac.m4a", 48000, 2, "-c:a aac"},
      {"alac.m4a", 48000, 2, "-c:a alac"},
      {"a.mka", 48000, 2, "-c:a pcm_s16le"},
      {"a.wv", 48000, 2, "-c:a wavpack"},
      {"a.tta", 48000, 2, "-c:a tta"},
      {"a.wma", 48000, 2, "-c:a wmav2"},
      {"a.ac3", 48000, 2, "-c:a ac3"},
      {"a.dts", 48000, 2, "-strict -2 -c:a dca"},
      {"a.thd", 48000, 2, "-strict -2 -c:a truehd"},
      {"a.ts", 48000, 2, "-c:a mp2"},
      {"a.mpg", 48000, 2, "-c:a mp2 -f mpeg"},
      {"a.flv", 44100, 2, "-c:a libmp3lame"},
      {"a.swf", 44100, 1, "-c:a libmp3lame"},
      {"a.rm", 8000, 1, "-c:a real_144"},
      {"a.latm", 48000, 2, "-c:a aac -f latm"},
      {"a.nut", 48000, 2, "-c:a pcm_s16le"},
      {"a.avi", 48000, 2, "-c:a pcm_s16le"},
      {"a.au", 48000, 2, "-c:a pcm_s16be"},
      {"a.voc", 48000, 1, "-c:a pcm_u8"},
      {"a.sox", 48000, 2, ""},
      {"a.sf", 48000, 2, "-f ircam"},
      {"a.gsm", 8000, 1, "-c:a libgsm"},
      {"a.mmf", 8000, 1, "-c:a adpcm_yamaha"},
      {"a.rso", 8000, 1, "-c:a pcm_u8"},
      {"a.ast", 48000, 2, "-c:a pcm_s16be_planar"},
      {"a.g722", 16000, 1, ""},
      {"a.aptx", 48000, 2, ""},
      {"a.sbc", 48000, 2, ""},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / c.file;
    encode_tones(path, c.rate, c.channels, c.options);
    expect_one_second_of_1khz(read_whole(path), c.rate, c.file);
  }
}

// The probe must not decode the pictures beside the sound.
TEST(AudioFileReader, ReadsTheSoundBesideAVideo) {
  const struct {
    const char* file;
    const char* options;
  } cases[] = {
      {"a.mkv", "-c:v mpeg4 -c:a flac"},
      {"a.mp4", "-c:v mpeg4 -c:a aac"},
      {"a.ts", "-c:v mpeg2video -c:a mp2"},
      {"a.avi", "-c:v mjpeg -c:a pcm_s16le"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / c.file;
    const std::string command = testing::ffmpeg_command(
        "-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -f lavfi -i sine=f=1000:r=48000:d=1", c.options,
        path);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expect_one_second_of_1khz(read_whole(path), 48000, c.file);
  }
}

TEST(AudioFileReader, OnlyAudioDecodersMayRun) {
  const std::string list = "," + audio_decoder_list() + ",";
  for (const char* audio : {"flac", "mp3float", "aac", "pcm_s16le", "vorbis", "wmav2"}) {
    EXPECT_NE(list.find("," + std::string(audio) + ","), std::string::npos) << audio;
  }
  for (const char* other : {"h264", "mpeg4", "hevc", "png", "mjpeg", "subrip", "ass", "bintext"}) {
    EXPECT_EQ(list.find("," + std::string(other) + ","), std::string::npos) << other;
  }
}

// Formats no FFmpeg muxer writes, made from their published layouts.
TEST(AudioFileReader, ReadsHeadersWrittenByHand) {
  ScratchDir dir;
  const auto tone = testing::sine(48000, 1000, 48000);
  std::string pcm_le, pcm_be;
  for (double x : tone) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767)));
    pcm_le += static_cast<char>(v & 0xFF);
    pcm_le += static_cast<char>(v >> 8);
    pcm_be += static_cast<char>(v >> 8);
    pcm_be += static_cast<char>(v & 0xFF);
  }
  auto be16 = [](std::uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // NIST SPHERE: a text header of 1024 bytes.
  std::string sphere =
      "NIST_1A\n   1024\nsample_count -i 48000\nsample_n_bytes -i 2\nchannel_count -i 1\n"
      "sample_byte_format -s2 01\nsample_rate -i 48000\nsample_coding -s3 pcm\nend_head\n";
  sphere.resize(1024, ' ');
  // IFF 8SVX: signed 8-bit samples in a FORM of VHDR and BODY chunks.
  std::string body;
  for (double x : tone) body += static_cast<char>(static_cast<std::int8_t>(std::lround(x * 127)));
  std::string vhdr = be32(48000) + be32(0) + be32(0) + std::string("\xbb\x80\x01\x00", 4) + be32(0x10000);
  std::string svx = "8SVXVHDR" + be32(static_cast<std::uint32_t>(vhdr.size())) + vhdr + "BODY" +
                    be32(static_cast<std::uint32_t>(body.size())) + body;
  // AVR: a 128-byte header of name, channels, bits, signedness, loop and
  // key, rate and lengths.
  std::string avr = "2BIT" + std::string("tone\0\0\0\0", 8) + be16(0) + be16(16) + be16(0xFFFF) + be16(0) +
                    be16(0xFFFF) + be32(48000) + be32(48000) + be32(0) + be32(48000);
  avr.resize(128, '\0');
  const struct {
    const char* file;
    std::string bytes;
  } cases[] = {
      {"a.sph", sphere + pcm_le},
      {"a.avr", avr + pcm_be},
      // PVF: a text line of channels, rate and bits.
      {"a.pvf", "PVF1\n1 48000 16\n" + pcm_be},
      {"a.8svx", "FORM" + be32(static_cast<std::uint32_t>(svx.size())) + svx},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.file;
    std::ofstream(path, std::ios::binary) << c.bytes;
    expect_one_second_of_1khz(read_whole(path), 48000, c.file);
  }
}

// Some formats can't be read from a pipe once they outgrow the reader's
// buffer: FFmpeg's IFF reader goes back to the samples after the chunks that
// follow them, an MP4 written in one pass puts its index last, and
// headerless G.722 is known only by its file's name. From a pipe each gives
// what the file gives or is refused with a word that the file may read,
// never passed off as a file without audio.
TEST(AudioFileReader, AStreamItCannotReadPointsAtTheFile) {
  ScratchDir dir;
  std::string body;
  for (double x : testing::sine(10 * 48000, 1000, 48000)) body += static_cast<char>(std::lround(x * 127));
  auto be32 = [](std::size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::string vhdr =
      be32(48000) + be32(0) + be32(0) + std::string("\xbb\x80\x01\x00", 4) + be32(0x10000);
  const std::string svx = "8SVXVHDR" + be32(vhdr.size()) + vhdr + "BODY" + be32(body.size()) + body;
  testing::write_bytes(dir / "a.8svx", "FORM" + be32(svx.size()) + svx);
  for (const char* name : {"a.m4a", "a.g722"}) {
    const std::string command = testing::ffmpeg_command(
        "-f lavfi -i sine=f=1000:r=48000:d=10", name[2] == 'm' ? "-c:a alac" : "-ar 16000", dir / name);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  for (const char* name : {"a.8svx", "a.m4a", "a.g722"}) {
    const auto from_file = samples_of(read_whole(dir / name));
    ASSERT_GT(from_file.size(), 100000u) << name;
    auto piped = read_through_pipe(testing::read_bytes(dir / name));
    if (auto* read = std::get_if<DecodedAudio>(&piped)) {
      EXPECT_EQ(samples_of(*read), from_file) << name;
      continue;
    }
    EXPECT_NE(std::get<ReadError>(piped).message.find("read as a stream"), std::string::npos)
        << name << ": " << std::get<ReadError>(piped).message;
    EXPECT_NE(std::get<ReadError>(piped).message.find("the file itself may read"), std::string::npos)
        << name << ": " << std::get<ReadError>(piped).message;
  }
  // A pipe that gives nothing is empty, like an empty file.
  auto nothing = read_through_pipe("");
  ASSERT_TRUE(std::holds_alternative<ReadError>(nothing));
  EXPECT_NE(std::get<ReadError>(nothing).message.find("is empty"), std::string::npos)
      << std::get<ReadError>(nothing).message;
}

// A FLAC file of `bits`-bit samples, made with libFLAC's own encoder:
// `first` on channel 0, its negation on channel 1.
void write_flac(const std::filesystem::path& path, unsigned bits, const std::vector<std::int32_t>& first,
                bool ogg = false) {
  std::unique_ptr<FLAC__StreamEncoder, decltype(&FLAC__stream_encoder_delete)> encoder(
      FLAC__stream_encoder_new(), &FLAC__stream_encoder_delete);
  ASSERT_TRUE(encoder);
  FLAC__stream_encoder_set_channels(encoder.get(), 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder.get(), bits);
  FLAC__stream_encoder_set_sample_rate(encoder.get(), 48000);
  FLAC__stream_encoder_set_blocksize(encoder.get(), 1024);
  const auto init = ogg ? &FLAC__stream_encoder_init_ogg_file : &FLAC__stream_encoder_init_file;
  ASSERT_EQ(init(encoder.get(), path.c_str(), nullptr, nullptr), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  std::vector<FLAC__int32> interleaved;
  for (auto x : first) {
    interleaved.push_back(x);
    interleaved.push_back(x == INT32_MIN ? INT32_MAX : -x);
  }
  ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(encoder.get(), interleaved.data(),
                                                       static_cast<unsigned>(first.size())));
  ASSERT_TRUE(FLAC__stream_encoder_finish(encoder.get()));
}

// FFmpeg finds no frame in a FLAC of 32-bit samples; they are read all the
// same, at full scale 2^31, and a damaged frame becomes silence of its length.
TEST(AudioFileReader, Reads32BitFlac) {
  ScratchDir dir;
  std::vector<std::int32_t> stored;
  std::vector<float> want;
  const std::int32_t pattern[] = {INT32_MIN, -1073741824, 0, 256, 1073741824, INT32_MAX - 127};
  for (int j = 0; j < 10240; ++j) {
    const std::int32_t x = j % 7 == 6 ? j * 4096 : pattern[j % 6];
    stored.push_back(x);
    want.push_back(static_cast<float>(x / 2147483648.0));
  }
  write_flac(dir / "a32.flac", 32, stored);
  EXPECT_EQ(read_all(dir / "a32.flac"), want);
  write_flac(dir / "a32.oga", 32, stored, true);
  EXPECT_EQ(read_all(dir / "a32.oga"), want);

  // Damage the middle of the stream: whatever decodes stays in place.
  std::string bytes = testing::read_bytes(dir / "a32.flac");
  for (std::size_t i = 0; i < 4; ++i) bytes[bytes.size() / 2 + i * 11] ^= 0x5A;
  testing::write_bytes(dir / "damaged.flac", bytes);
  const DecodedAudio damaged = read_whole(dir / "damaged.flac");
  const auto got = samples_of(damaged);
  EXPECT_NE(damaged.damage, "");
  EXPECT_GE(got.size(), 8192u) << damaged.damage;
  EXPECT_LE(got.size(), want.size());
  std::size_t same = 0;
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) same += got[i] == want[i];
  EXPECT_GE(same, 8192u) << damaged.damage;

  // Nothing but garbage after the header: refused, not an empty success.
  bytes = testing::read_bytes(dir / "a32.flac");
  for (std::size_t i = testing::flac_header_size(bytes); i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + 13) & 0x7F);
  testing::write_bytes(dir / "garbage.flac", bytes);
  auto refused = read_first_channel((dir / "garbage.flac").string());
  ASSERT_TRUE(std::holds_alternative<ReadError>(refused));
  EXPECT_NE(std::get<ReadError>(refused).message.find("no audio could be decoded"), std::string::npos)
      << std::get<ReadError>(refused).message;
}

TEST(AudioFileReader, ReadsAFileWhoseNameLooksLikeAnAddress) {
  ScratchDir dir;
  WavFile wav = testing::mono(testing::sine(4096, 1000, 48000));
  for (const char* name : {"take:1.wav", "file:x.wav", "http:foo.wav", "concat:a.wav"}) {
    wav.write(dir / name);
    EXPECT_EQ(read_all(dir / name).size(), 4096u) << name;
  }
}

// An ID3v1 tag after a FLAC stream from a pipe is no damage, as after the
// file: the last 128 bytes wait until the stream ends. Other bytes there are
// the stream's, and damage it.
TEST(AudioFileReader, AnId3v1TagAfterAPipedFlacIsNoDamage) {
  ScratchDir dir;
  encode_tones(dir / "a.flac", 48000, 2, "-c:a flac");
  const std::string flac = testing::read_bytes(dir / "a.flac");
  const auto from_file = samples_of(read_whole(dir / "a.flac"));
  const struct {
    const char* what;
    std::string tail;
    bool damaged;
  } cases[] = {
      {"nothing after it", "", false},
      {"an ID3v1 tag", "TAG" + std::string(125, 'x'), false},
      {"bytes that are no tag", std::string(128, 'U'), true},
  };
  for (const auto& c : cases) {
    auto piped = read_through_pipe(flac + c.tail);
    ASSERT_TRUE(std::holds_alternative<DecodedAudio>(piped))
        << c.what << ": " << std::get<ReadError>(piped).message;
    const auto& decoded = std::get<DecodedAudio>(piped);
    EXPECT_EQ(samples_of(decoded), from_file) << c.what;
    EXPECT_EQ(decoded.damage.empty(), !c.damaged) << c.what << ": " << decoded.damage;
  }
}

}  // namespace
}  // namespace glowbeat
