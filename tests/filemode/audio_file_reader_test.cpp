#include "filemode/audio_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "analysis/analyzer.h"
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
  std::get<FirstChannel>(result).for_each([&](float x) { out.push_back(x); });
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
  ScratchDir dir;
  for (const auto& c : cases) {
    WavFile wav = testing::mono(c.stored, c.encoding);
    wav.raw = true;
    wav.write(dir / (std::string(c.name) + ".wav"));
    EXPECT_EQ(read_all(dir / (std::string(c.name) + ".wav")), c.want) << c.name;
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

// Compressed and container formats, encoded by the ffmpeg command line from
// two tones: 1 kHz on the first channel, 5 kHz on the second. Only the first
// may reach the analyzer.
TEST(AudioFileReader, ReadsEveryFormatItPromises) {
  const struct {
    const char* file;
    const char* codec;
  } cases[] = {
      {"s8.wav", "-c:a pcm_u8"},     {"s16.wav", "-c:a pcm_s16le"}, {"s24.wav", "-c:a pcm_s24le"},
      {"s32.wav", "-c:a pcm_s32le"}, {"f32.wav", "-c:a pcm_f32le"}, {"f64.wav", "-c:a pcm_f64le"},
      {"a.aiff", "-c:a pcm_s16be"},  {"a.caf", "-c:a pcm_s24le"},   {"a.flac", "-c:a flac"},
      {"a.mp3", "-c:a libmp3lame"},  {"a.ogg", "-c:a libvorbis"},   {"a.opus", "-c:a libopus"},
      {"aac.m4a", "-c:a aac"},       {"alac.m4a", "-c:a alac"},     {"a.mka", "-c:a pcm_s16le"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / c.file;
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -filter_complex "
        "'sine=f=1000:r=48000:d=1[a];sine=f=5000:r=48000:d=1[b];[a][b]amerge=inputs=2' " +
        std::string(c.codec) + " '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto samples = read_all(path);
    EXPECT_NEAR(static_cast<double>(samples.size()), 48000.0, 2500.0) << c.file;
    EXPECT_NEAR(loudest_bin(samples), 85, 1) << c.file;  // 1000 Hz * 4096 / 48000 = 85.3
  }
}

TEST(AudioFileReader, ReadsAFileWhoseNameLooksLikeAnAddress) {
  ScratchDir dir;
  WavFile wav = testing::mono(testing::sine(4096, 1000, 48000));
  for (const char* name : {"take:1.wav", "file:x.wav", "http:foo.wav", "concat:a.wav"}) {
    wav.write(dir / name);
    EXPECT_EQ(read_all(dir / name).size(), 4096u) << name;
  }
}

}  // namespace
}  // namespace glowbeat
