#include "analysis/analyzer.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>

namespace glowbeat {
namespace {

constexpr std::size_t kBins = kFrameBins;
constexpr float kScale = 0.0009765625f;  // 2^-10: a full-scale sine reads 0 dB
constexpr float kFloor = 1e-6f;          // bits 0x358637BD
constexpr std::int64_t kSilent = -120;

// FFTW's planner is not thread-safe, and analyzers are made on whichever
// thread starts a capture.
std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};

// log2 of a positive, finite, normal float to about 1e-7, without libm: the
// level loop runs 1536 times a frame and this lets it vectorise. The result
// feeds a truncation to whole decibels, where a level within rounding of a
// whole number may land one apart either way.
inline float fast_log2(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  const auto exponent = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 127);
  // Mantissa in [sqrt(1/2), sqrt(2)) keeps the series argument small.
  std::uint32_t mbits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float e = exponent;
  if (mbits > 0x3FB504F3u) {
    mbits -= 0x00800000u;
    e += 1.0f;
  }
  const float m = std::bit_cast<float>(mbits);
  // log2(m) = 2/ln2 * atanh(s), s = (m-1)/(m+1), |s| < 0.172
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  const float series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
  return e + s * series * (2.0f / std::numbers::ln2_v<float>);
}

// The level of one bin from its squared magnitude, when that square is finite
// or NaN; 10*log10(p) equals 20*log10(sqrt(p)). Zero, tiny and NaN powers all
// read -120, as a floored or non-finite magnitude does.
inline std::int64_t level_from_power(float power) {
  constexpr float kDbPerOctave = 10.0f * std::numbers::ln2_v<float> / std::numbers::ln10_v<float>;
  // Magnitude m = sqrt(power) * 2^-10, floored at 1e-6 => power >= 1e-12 * 2^20.
  constexpr float kPowerFloor = 1e-12f * 1048576.0f;
  if (!(power > kPowerFloor)) return kSilent;
  const float d = kDbPerOctave * fast_log2(power) - 60.205999f;  // 20*log10(2^-10)
  return static_cast<std::int64_t>(d);
}

// The level rule taken literally, for magnitudes whose square would leave the
// range of normal floats (huge or denormal) or that are not finite.
inline std::int64_t level_exact(float re, float im) {
  const float m = std::hypot(re, im) * kScale;
  if (!std::isfinite(m)) return kSilent;
  const float d = std::log10(std::max(m, kFloor)) * 20.0f;
  return static_cast<std::int64_t>(d);
}

}  // namespace

struct Analyzer::Plan {
  std::unique_ptr<float, FftwFree> in;
  std::unique_ptr<fftwf_complex, FftwFree> out;
  fftwf_plan plan = nullptr;

  Plan()
      : in(static_cast<float*>(fftwf_malloc(sizeof(float) * kLength))),
        out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kLength / 2 + 1)))) {
    if (in && out) {
      std::lock_guard guard(planner_lock());
      plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kLength), in.get(), out.get(), FFTW_ESTIMATE);
    }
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

Analyzer::Analyzer() : setup(std::make_unique<Plan>()) {
  for (std::size_t j = 0; j < window.size(); ++j) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(kLength);
    window[j] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
  }
}

Analyzer::~Analyzer() = default;

SpectrumFrame Analyzer::frame() {
  float* re = setup->in.get();
  for (std::size_t j = 0; j < data.size(); ++j) re[j] = data[j] * window[j];
  fftwf_execute(setup->plan);

  pos = n - kHop;
  std::memmove(data.data(), data.data() + kHop, sizeof(float) * static_cast<std::size_t>(n - kHop));

  SpectrumFrame levels(kBins);
  const fftwf_complex* bins = setup->out.get();
  // The square is taken unscaled so the floor keeps its precision; past the
  // range of finite floats the literal rule decides (huge or non-finite).
  constexpr float kFiniteMax = 3.40282347e38f;
  for (std::size_t k = 0; k < kBins; ++k) {
    const float r = bins[k][0];
    const float i = bins[k][1];
    const float power = r * r + i * i;
    levels[k] = power <= kFiniteMax || std::isnan(power) ? level_from_power(power) : level_exact(r, i);
  }
  return levels;
}

}  // namespace glowbeat
