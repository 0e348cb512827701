#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "analysis/frame.h"
#include "analysis/frame_transform.h"

namespace glowbeat {

// Turns a stream of mono samples into spectrum frames: the first after 4096
// samples, then one after every further 1024. Holds no sample rate; bin k of
// a frame lies at k * rate / 4096 Hz of whatever stream feeds it.
//
// Not thread-safe: one thread pushes at a time.
class Analyzer {
 public:
  static constexpr std::int64_t kLength = kFrameLength;
  static constexpr std::int64_t kHop = kFrameHop;

  Analyzer();
  ~Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // Every float is accepted, NaN and the infinities included.
  std::optional<SpectrumFrame> push(float x) {
    data[pos] = x;
    ++pos;
    if (pos < n) return std::nullopt;
    return frame();
  }

  // The same as pushing each of `count` samples in turn, each frame handed
  // to `on_frame` before the next sample goes in, with the runs between
  // frames copied at once: for a whole file in memory.
  template <typename OnFrame>
  void push(const float* samples, std::size_t count, OnFrame&& on_frame) {
    while (count > 0) {
      const std::size_t take = std::min(count, static_cast<std::size_t>(n - pos));
      std::copy_n(samples, take, data.begin() + pos);
      pos += static_cast<std::int64_t>(take);
      samples += take;
      count -= take;
      if (pos == n) on_frame(frame());
    }
  }

 private:
  SpectrumFrame frame();

  const std::int64_t n = kLength;
  std::array<float, kLength> data{};
  std::int64_t pos = 0;
  FrameTransform setup;
  std::array<float, kLength> window;
};

}  // namespace glowbeat
