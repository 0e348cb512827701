/*
 * Slides a 4096-sample block along the input 1024 at a time, transforms a windowed copy of it, and
 * turns single bins into whole or exact decibel levels.
 */
#include "reference_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace glowbeat::bench {

ReferenceAnalyzer::ReferenceAnalyzer()
    : in(static_cast<float*>(fftwf_malloc(sizeof(float) * kLength))),
      out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kLength / 2 + 1)))) {
  if (!in || !out) std::abort();
  plan = fftwf_plan_dft_r2c_1d(kLength, in.get(), out.get(), FFTW_ESTIMATE);
  if (plan == nullptr) std::abort();
  for (int j = 0; j < kLength; ++j) {
    window[j] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / kLength)));
  }
}

ReferenceAnalyzer::~ReferenceAnalyzer() { fftwf_destroy_plan(plan); }

bool ReferenceAnalyzer::push(float x) {
  data[pos++] = x;
  if (pos < kLength) return false;
  // The window goes into a separate buffer because data keeps its raw samples for the blocks that
  // overlap this one.
  for (int j = 0; j < kLength; ++j) in.get()[j] = data[j] * window[j];
  fftwf_execute(plan);
  // The newest 3072 samples move to the front, so 1024 more complete the next block.
  pos = kLength - kHop;
  std::memmove(data.data(), data.data() + kHop, sizeof(float) * (kLength - kHop));
  return true;
}

std::int64_t reference_level(const fftwf_complex& bin) {
  const float m = hypotf(bin[0], bin[1]) * 0.0009765625f;
  if (!std::isfinite(m)) return -120;
  // The floor of 1e-6 keeps log10f off zero: silence gives -120, the same as a magnitude that is
  // not finite.
  return static_cast<std::int64_t>(log10f(std::max(m, 1e-6f)) * 20.0f);
}

double exact_level(const fftwf_complex& bin) {
  const double m = std::hypot(static_cast<double>(bin[0]), static_cast<double>(bin[1])) / 1024.0;
  if (!std::isfinite(m)) return -120.0;
  return 20.0 * std::log10(std::max(m, static_cast<double>(1e-6f)));
}

}  // namespace glowbeat::bench
