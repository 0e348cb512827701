/*
 * Checks the native reader of WAV files against the FFmpeg path, on files the tests write into a
 * scratch directory. One test takes its files from the WavFile helper and goes through encodings
 * and channel counts; another builds headers byte by byte, to settle which files PcmWavFile::open
 * takes and for which it returns null. Wherever a file is taken, both readers' floats are compared
 * by their bits. The last test cuts a file short after it was opened and expects the read to
 * report it.
 */
#include "filemode/readers/pcm_wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "filemode/readers/audio_file_reader.h"
#include "tests/filemode/scratch_dir.h"
#include "tests/filemode/wav_file.h"

namespace glowbeat {
namespace {

using testing::ScratchDir;
using testing::WavEncoding;
using testing::WavFile;

// Reads the whole file through PcmWavFile::read, which returns an error or nothing, so
// EXPECT_FALSE means that the piece was read.
std::vector<float> read_native(const PcmWavFile& wav) {
  std::vector<float> out(static_cast<std::size_t>(wav.size()));
  // In pieces of uneven length, as the analysis asks for them.
  for (std::size_t at = 0; at < out.size();) {
    // The pieces are 1, 2, 4 and so on up to 4096 samples, which brings `at` to 8191; the next
    // would be 1 + 8191 % 7000 = 1192. For 9001 samples the minimum cuts that one to the 810 left.
    const std::size_t n = std::min<std::size_t>(out.size() - at, 1 + at % 7000);
    EXPECT_FALSE(wav.read(at, n, out.data() + at));
    at += n;
  }
  return out;
}

// The reference for the comparisons. On a read error the test is marked as failed and an empty
// vector comes back, so the caller goes on without touching a missing result.
std::vector<float> read_with_ffmpeg(const std::filesystem::path& path) {
  auto result = read_first_channel(path.string());
  if (auto* error = std::get_if<ReadError>(&result)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  const FirstChannel& samples = std::get<DecodedAudio>(result).samples;
  std::vector<float> out(static_cast<std::size_t>(samples.size()));
  samples.copy(0, out.size(), out.data());
  return out;
}

// Compares bytes because == would not do: a NaN differs from itself, and -0.0 equals 0.0. The
// sizes are compared first, so memcmp stays within both vectors.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every encoding read here gives bit for bit the floats FFmpeg gives, on
// the first channel of files of 1, 2 and 5 channels, extremes included:
// 32-bit integers that floats round, doubles beyond the range of floats,
// NaN and the infinities.
TEST(PcmWavFile, GivesTheFloatsFFmpegGives) {
  // Integer extremes are in the encoding's own units, so 8-bit ones run from 0 to 255 around 128.
  // Just below 2^31 floats lie 128 apart: 2147483583 is nearest to 2147483520, while 2147483584 is
  // halfway between that and 2147483648, so the two show how a tie is rounded.
  const struct {
    WavEncoding encoding;
    std::vector<double> extremes;
  } cases[] = {
      {WavEncoding::u8, {0, 1, 127, 128, 129, 255}},
      {WavEncoding::s16, {-32768, -1, 0, 1, 32767}},
      {WavEncoding::s24, {-8388608, -1, 1, 8388607, 4194305}},
      {WavEncoding::s32, {-2147483648.0, -1, 1, 2147483647, 16777217, 2147483583, 2147483584}},
      {WavEncoding::f32,
       {std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY, 1e-40, -0.0, 3.4e38, 1.5}},
      {WavEncoding::f64, {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, 1e-300, 0.1, 1.0 / 3}},
  };
  ScratchDir dir;
  int file = 0;
  for (const auto& c : cases) {
    const bool is_float = c.encoding == WavEncoding::f32 || c.encoding == WavEncoding::f64;
    for (int channels : {1, 2, 5}) {
      // An odd count of frames, so that 8-bit mono data ends on a pad byte.
      const auto tone = testing::sine(9001, 440, 48000, 0.9);
      WavFile wav = testing::mono({}, c.encoding);
      wav.channels = channels;
      // Integer encodings get whole sample values below, not values between -1 and 1.
      wav.raw = !is_float;
      // The factor from the tone to integer units. The last branch serves s32; float encodings
      // land there too, but take the tone unscaled.
      const double full = c.encoding == WavEncoding::u8    ? 127
                          : c.encoding == WavEncoding::s16 ? 32767
                          : c.encoding == WavEncoding::s24 ? 8388607
                                                           : 2147483647;
      for (std::size_t j = 0; j < tone.size(); ++j) {
        // For u8, a tone value of 0.9 becomes round(114.3) + 128 = 242.
        double first =
            is_float ? tone[j] : std::round(tone[j] * full) + (c.encoding == WavEncoding::u8 ? 128 : 0);
        // The extremes replace the first samples of the tone, one frame each.
        if (j < c.extremes.size()) first = c.extremes[j];
        // The other channels hold a constant, so a reader that picks the wrong channel or steps by
        // the wrong frame size gives other floats.
        for (int k = 0; k < channels; ++k) wav.samples.push_back(k == 0 ? first : (is_float ? -0.5 : 7));
      }
      const auto path = dir / ("e" + std::to_string(file++) + ".wav");
      wav.write(path);
      const auto native = PcmWavFile::open(path.string());
      ASSERT_TRUE(native) << path;
      const auto ours = read_native(*native);
      EXPECT_EQ(ours.size(), 9001u);
      EXPECT_TRUE(same_bits(ours, read_with_ffmpeg(path))) << path << ", " << channels << " channels";
    }
  }
}

// Appends the low `bytes` bytes of v, lowest first: 0x1234 in 2 bytes becomes 34 12. Higher bytes
// are dropped.
void put(std::string& to, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) to += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The size field leaves out the pad byte: a body of 27 bytes declares 27 but takes 8 + 28 bytes in
// the file.
std::string chunk(const std::string& tag, const std::string& body) {
  std::string out = tag;
  put(out, body.size(), 4);
  out += body;
  if (body.size() % 2) out += '\0';
  return out;
}

// A block of 0 asks for the packed size, so 2 channels of 16 bits give 4 bytes. Bit counts that
// don't fill bytes need it passed, since 12 / 8 would come out as 1. `tail` follows the 16 basic
// bytes.
std::string format(int tag, int channels, int rate, int bits, int block = 0, const std::string& tail = "") {
  if (block == 0) block = channels * bits / 8;
  std::string f;
  put(f, static_cast<std::uint64_t>(tag), 2);
  put(f, static_cast<std::uint64_t>(channels), 2);
  put(f, static_cast<std::uint64_t>(rate), 4);
  put(f, static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(block), 4);
  put(f, static_cast<std::uint64_t>(block), 2);
  put(f, static_cast<std::uint64_t>(bits), 2);
  return chunk("fmt ", f + tail);
}

std::string extensible(int valid_bits, int subformat) {
  std::string tail;
  // Counts the bytes that follow it: 2 + 4 + 2 + 14 = 22.
  put(tail, 22, 2);
  put(tail, static_cast<std::uint64_t>(valid_bits), 2);
  put(tail, 4, 4);  // front centre
  put(tail, static_cast<std::uint64_t>(subformat), 2);
  // The length is passed because the bytes begin with a zero, at which a plain C string would end.
  tail += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return tail;
}

std::string samples(std::size_t bytes, char fill = 1) { return std::string(bytes, fill); }

// The size counts "WAVE" and the chunks, but not the 8 bytes before it.
std::string riff(const std::string& chunks, const char* magic = "RIFF") {
  std::string out = magic;
  put(out, 4 + chunks.size(), 4);
  return out + "WAVE" + chunks;
}

// The files the native reader takes, and those it leaves to FFmpeg because
// FFmpeg reads them differently, refuses them, or might.
TEST(PcmWavFile, TakesOnlyFilesFFmpegReadsAsPlainPcm) {
  std::string iec(8192, '\0');
  // Offset 4000 is a multiple of the 4-byte frame, so the marker fills one frame, two bytes in
  // each channel.
  std::memcpy(iec.data() + 4000, "\x72\xF8\x1F\x4E", 4);
  std::string act = riff(format(1, 1, 8000, 16) + chunk("data", samples(1024, 0)));
  // The header takes 12 + 24 + 8 = 44 bytes, so this changes byte 212 of the sample data; the
  // header stays valid.
  act[256] = static_cast<char>(0x84);
  std::string streamed = riff(format(1, 1, 48000, 16) + chunk("data", ""));
  // Added after the sizes were written: the data chunk still declares 0 bytes although 4000
  // follow.
  streamed += samples(4000);
  const struct {
    const char* what;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"plain", riff(format(1, 2, 44100, 16) + chunk("data", samples(4000))), true},
      {"metadata around the data",
       riff(chunk("JUNK", samples(27)) + format(3, 1, 48000, 32) + chunk("fact", samples(4)) +
            chunk("LIST", "INFOISFT" + samples(5)) + chunk("data", samples(4000)) +
            chunk("id3 ", samples(10))),
       true},
      {"extensible", riff(format(0xFFFE, 1, 48000, 24, 0, extensible(24, 1)) + chunk("data", samples(3000))),
       true},
      {"format of 18 bytes without extra data",
       riff(format(1, 1, 8000, 8, 0, std::string(2, '\0')) + chunk("data", samples(1001))), true},
      {"big-endian RIFX", riff(format(1, 1, 48000, 16) + chunk("data", samples(4000)), "RIFX"), false},
      {"data before its format", riff(chunk("data", samples(4000)) + format(1, 1, 48000, 16)), false},
      {"two data chunks",
       riff(format(1, 1, 48000, 16) + chunk("data", samples(4000)) + chunk("data", samples(40))), false},
      {"data cut short", riff(format(1, 1, 48000, 16) + chunk("data", samples(4000))).substr(0, 3000), false},
      {"data not whole frames", riff(format(1, 2, 48000, 16) + chunk("data", samples(4002))), false},
      {"data of unknown length", streamed, false},
      {"no data", riff(format(1, 1, 48000, 16)), false},
      {"extra data (16-bit float in 32)",
       riff(format(1, 1, 48000, 32, 0, std::string("\x02\0\x01\0", 4)) + chunk("data", samples(4000))),
       false},
      {"24 bits in blocks of 4", riff(format(1, 1, 48000, 24, 4) + chunk("data", samples(4000))), false},
      {"20 valid bits of 24",
       riff(format(0xFFFE, 1, 48000, 24, 0, extensible(20, 1)) + chunk("data", samples(3000))), false},
      {"ADPCM", riff(format(2, 1, 48000, 4, 256) + chunk("data", samples(4096))), false},
      {"12-bit PCM", riff(format(1, 1, 48000, 12, 2) + chunk("data", samples(4000))), false},
      {"rate 0", riff(format(1, 1, 0, 16) + chunk("data", samples(4000))), false},
      {"short LIST", riff(chunk("LIST", "IN") + format(1, 1, 48000, 16) + chunk("data", samples(4000))),
       false},
      {"S/PDIF in 16-bit samples", riff(format(1, 2, 48000, 16) + chunk("data", iec)), false},
      {"ACT", act, false},
  };
  ScratchDir dir;
  int file = 0;
  for (const auto& c : cases) {
    const auto path = dir / ("c" + std::to_string(file++) + ".wav");
    std::ofstream(path, std::ios::binary) << c.bytes;
    const auto native = PcmWavFile::open(path.string());
    EXPECT_EQ(native != nullptr, c.taken) << c.what;
    if (native && c.taken) {
      EXPECT_TRUE(same_bits(read_native(*native), read_with_ffmpeg(path))) << c.what;
    }
  }
  // A path that can't be opened as a file gives null as well, with no exception.
  EXPECT_FALSE(PcmWavFile::open((dir / "missing.wav").string()));
  EXPECT_FALSE(PcmWavFile::open(dir.path().string()));
}

TEST(PcmWavFile, AFileThatShrinksWhileReadIsAReadError) {
  ScratchDir dir;
  const auto path = dir / "a.wav";
  testing::mono(testing::sine(50000, 440, 48000)).write(path);
  const auto native = PcmWavFile::open(path.string());
  ASSERT_TRUE(native);
  // The file was opened at full length, so the reader still expects 50000 samples. The first 1000
  // lie within the 20000 bytes left and must still read; the whole range does not.
  std::filesystem::resize_file(path, 20000);
  std::vector<float> out(50000);
  EXPECT_FALSE(native->read(0, 1000, out.data()));
  const auto error = native->read(0, 50000, out.data());
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("shorter"), std::string::npos) << *error;
}

}  // namespace
}  // namespace glowbeat
