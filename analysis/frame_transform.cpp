#include "analysis/frame_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>

#include "analysis/frame.h"

// The resolver of a multi-versioned function runs while the program is still
// being relocated, before a sanitizer's runtime is up, and instrumented code
// there crashes; sanitized builds take the default version alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLOWBEAT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define GLOWBEAT_SANITIZED 1
#endif
#endif
#ifdef GLOWBEAT_SANITIZED
#define GLOWBEAT_SIMD_CLONES
#else
#define GLOWBEAT_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace glowbeat {
namespace {

constexpr std::size_t kBins = kFrameBins;
constexpr float kScale = 0.0009765625f;  // 2^-10: a full-scale sine reads 0 dB
constexpr float kFloor = 1e-6f;          // bits 0x358637BD
constexpr std::int64_t kSilent = kLowestLevel;
constexpr float kFiniteMax = std::numeric_limits<float>::max();

// FFTW's planner is not thread-safe, and transforms are made on whichever
// thread starts a capture.
std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};

// log2 of a positive finite float to about 1e-7, without libm and without a
// branch, so that the level loop vectorises. The result feeds a truncation to
// whole decibels, where a level within rounding of a whole number may land
// one apart either way.
inline float fast_log2(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  // Mantissa folded into [sqrt(1/2), sqrt(2)) keeps the series argument small.
  const std::uint32_t mantissa = (bits & 0x007FFFFFu) | 0x3F800000u;
  const std::uint32_t upper = static_cast<std::uint32_t>(mantissa > 0x3FB504F3u);
  const float m = std::bit_cast<float>(mantissa - (upper << 23));
  const float e = static_cast<float>(static_cast<std::int32_t>((bits >> 23) + upper) - 127);
  // log2(m) = 2/ln2 * atanh(s), s = (m-1)/(m+1), |s| < 0.172
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  const float series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
  return e + s * series * (2.0f / std::numbers::ln2_v<float>);
}

// The level of a bin from its unscaled squared magnitude, as 10*log10 of the
// scaled square equals 20*log10 of the scaled magnitude. Zero and tiny
// squares read -120, as a floored magnitude does; a square that is not finite
// is left to level_exact.
inline float level_from_power(float power) {
  constexpr float kDbPerOctave = 10.0f * std::numbers::ln2_v<float> / std::numbers::ln10_v<float>;
  const float d = kDbPerOctave * fast_log2(power) - 60.205999f;  // 20*log10(2^-10)
  // The floor: m = sqrt(power) * 2^-10 at 1e-6 is exactly -120 dB, and every
  // smaller square, zero included, lands below it.
  constexpr float silent = static_cast<float>(kSilent);
  return d > silent ? d : silent;
}

// The level rule taken literally, for magnitudes whose square would leave the
// range of normal floats (huge or denormal) or that are not finite.
inline std::int64_t level_exact(float re, float im) {
  const float m = std::hypot(re, im) * kScale;
  if (!std::isfinite(m)) return kSilent;
  const float d = std::log10(std::max(m, kFloor)) * 20.0f;
  return static_cast<std::int64_t>(d);
}

// The fast path of the level rule over a whole frame, in passes over plain
// arrays so that each one vectorises, with an AVX2 build picked at run time
// where the processor has it. Writes each bin's squared magnitude (unscaled)
// and its level; returns whether any square is past the largest float or NaN,
// where the literal rule must decide instead.
GLOWBEAT_SIMD_CLONES bool levels_of(const fftwf_complex* bins, float* power, std::int64_t* levels) {
  for (std::size_t k = 0; k < kBins; ++k) power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
  int beyond = 0;
  for (std::size_t k = 0; k < kBins; ++k) {
    levels[k] = static_cast<std::int32_t>(level_from_power(power[k]));
    beyond |= !(power[k] <= kFiniteMax);
  }
  return beyond != 0;
}

struct HannWindow {
  alignas(32) float values[FrameTransform::kLength];
  HannWindow() {
    for (std::size_t j = 0; j < FrameTransform::kLength; ++j) {
      const double phase =
          2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(FrameTransform::kLength);
      values[j] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
    }
  }
};

}  // namespace

// The block times the window, with the same run-time choice of build as the
// levels.
GLOWBEAT_SIMD_CLONES void apply_window(const float* block, const float* window, float* out) {
  for (std::size_t j = 0; j < FrameTransform::kLength; ++j) out[j] = block[j] * window[j];
}

const float* hann_window() {
  static const HannWindow window;
  return window.values;
}

struct FrameTransform::Plan {
  fftwf_plan plan = nullptr;

  // Planned on buffers of its own, which FFTW may scribble on while planning;
  // every set of buffers from fftwf_malloc has the alignment the plan needs.
  Plan() {
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * kLength));
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kLength / 2 + 1)));
    if (in && out) {
      std::lock_guard guard(planner_lock());
      plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kLength), in, out, FFTW_ESTIMATE);
    }
    fftwf_free(in);
    fftwf_free(out);
    if (plan == nullptr) {
      std::fputs("glowbeat: could not set up the 4096-point transform\n", stderr);
      std::abort();
    }
  }
  ~Plan() {
    std::lock_guard guard(planner_lock());
    fftwf_destroy_plan(plan);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
};

struct FrameTransform::Buffers {
  std::unique_ptr<float, FftwFree> in{static_cast<float*>(fftwf_malloc(sizeof(float) * kLength))};
  std::unique_ptr<fftwf_complex, FftwFree> out{
      static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kLength / 2 + 1)))};

  Buffers() {
    if (!in || !out) throw std::bad_alloc();
  }
};

FrameTransform::FrameTransform()
    : plan(std::make_shared<const Plan>()), buffers(std::make_unique<Buffers>()) {}

FrameTransform::FrameTransform(const FrameTransform& plan_of)
    : plan(plan_of.plan), buffers(std::make_unique<Buffers>()) {}

FrameTransform::~FrameTransform() = default;

float* FrameTransform::input() { return buffers->in.get(); }

void FrameTransform::levels(std::int64_t* out) {
  fftwf_execute_dft_r2c(plan->plan, buffers->in.get(), buffers->out.get());
  const fftwf_complex* bins = buffers->out.get();
  alignas(32) float power[kBins];
  if (levels_of(bins, power, out)) {
    // The magnitude itself may still be finite (huge samples), or not
    // (non-finite samples); the literal rule says.
    for (std::size_t k = 0; k < kBins; ++k) {
      if (!(power[k] <= kFiniteMax)) out[k] = level_exact(bins[k][0], bins[k][1]);
    }
  }
}

}  // namespace glowbeat
