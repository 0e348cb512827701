#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace glowbeat {

// One frame's transform and level rule: a windowed block of 4096 samples in,
// the whole-decibel levels of bins 0..1535 out. A copy shares the FFTW plan
// and has buffers of its own: FFTW's planner is not thread-safe, but
// executing one plan on other buffers is, so a file's analysis gives each of
// its threads a copy, and every copy computes exactly the same levels.
class FrameTransform {
 public:
  static constexpr std::size_t kLength = 4096;

  // A plan that cannot be made ends the process; buffers that cannot be
  // had are std::bad_alloc.
  FrameTransform();
  FrameTransform(const FrameTransform& plan_of);
  FrameTransform& operator=(const FrameTransform&) = delete;
  ~FrameTransform();

  // Where the windowed block goes before levels().
  float* input();
  // Transforms the block at input() and writes the 1536 levels to `out`.
  void levels(std::int64_t* out);

 private:
  struct Plan;
  struct Buffers;

  std::shared_ptr<const Plan> plan;
  std::unique_ptr<Buffers> buffers;
};

// The Hann window over the block: 0.5 * (1 - cos(2 pi j / 4096)).
const float* hann_window();

// out[j] = block[j] * window[j] for the 4096 samples of a block.
void apply_window(const float* block, const float* window, float* out);

}  // namespace glowbeat
