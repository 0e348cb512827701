#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace glowbeat::testing {

enum class WavEncoding { u8, s16, s24, s32, f32, f64 };

// Writes a RIFF/WAVE file of interleaved samples, each given at full scale
// (±1.0) and quantised the way the encoding stores it. Integer samples are
// given as raw stored values instead when `raw` is set.
struct WavFile {
  WavEncoding encoding = WavEncoding::s16;
  int channels = 1;
  int rate = 48000;
  std::vector<double> samples;  // interleaved
  bool raw = false;
  // Declares this many frames in an RF64 header whatever `samples` holds,
  // for files that claim to be longer than they are.
  std::uint64_t declared_frames = 0;
  // A big-endian file (RIFX): every field and sample in big-endian order.
  bool big_endian = false;
  // A WAVE_FORMAT_EXTENSIBLE format chunk, the sample format in its GUID.
  bool extensible = false;

  void write(const std::filesystem::path& path) const;
};

// A one-channel file of these samples.
WavFile mono(std::vector<double> samples, WavEncoding encoding = WavEncoding::s16, int rate = 48000);

// n frames of a sine at `hz` with amplitude `amp`, one channel.
std::vector<double> sine(std::size_t n, double hz, double rate, double amp = 0.5);

}  // namespace glowbeat::testing
