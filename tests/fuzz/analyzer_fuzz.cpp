// Any stream of floats, NaN and the infinities included, through one
// analyzer: every frame has 1536 levels within -120..710, a block that holds
// a non-finite sample reads -120 throughout, and a block within +-1.0 never
// reads above 6.
//
// The first byte picks how the rest becomes samples: raw floats (every bit
// pattern) or 16-bit integers scaled to +-1.0 (audio as files hold it). The
// samples repeat until three frames are due, so short inputs reach frames.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/analyzer.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using glowbeat::fuzz::require;

std::vector<float> samples_of(const std::uint8_t* data, std::size_t size) {
  std::vector<float> samples;
  if (size < 1) return samples;
  const bool raw = (data[0] & 1) == 0;
  ++data;
  --size;
  if (raw) {
    samples.resize(size / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * sizeof(float));
  } else {
    samples.resize(size / sizeof(std::int16_t));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::int16_t v;
      std::memcpy(&v, data + i * sizeof v, sizeof v);
      samples[i] = static_cast<float>(v) / 32768.0f;
    }
  }
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<float> samples = samples_of(data, size);
  if (samples.empty()) return 0;
  constexpr std::size_t kLength = glowbeat::Analyzer::kLength;
  const std::size_t total =
      std::max(samples.size(), kLength + 2 * static_cast<std::size_t>(glowbeat::Analyzer::kHop));

  glowbeat::Analyzer analyzer;
  // Per sample of the stream so far: not finite / beyond +-1.0, counted over
  // the latest block so that each frame knows what its block holds.
  std::vector<float> stream(total);
  std::size_t non_finite = 0, loud = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const float x = samples[i % samples.size()];
    stream[i] = x;
    non_finite += !std::isfinite(x);
    loud += !(std::abs(x) <= 1.0f);
    if (i >= kLength) {
      const float old = stream[i - kLength];
      non_finite -= !std::isfinite(old);
      loud -= !(std::abs(old) <= 1.0f);
    }
    const auto frame = analyzer.push(x);
    const bool due = i + 1 >= kLength && (i + 1 - kLength) % glowbeat::Analyzer::kHop == 0;
    require(frame.has_value() == due, "a frame after 4096 samples, then after every 1024");
    if (!frame) continue;
    require(frame->size() == glowbeat::kFrameBins, "1536 levels a frame");
    for (const std::int64_t level : *frame) {
      require(level >= -120 && level <= 710, "levels within -120..710");
      if (non_finite > 0) require(level == -120, "a non-finite sample makes the whole frame -120");
      if (loud == 0) require(level <= 6, "samples within +-1.0 read at most 6");
    }
  }
  return 0;
}
