/*
 * Sums three sines and noise sample by sample; the fixed seed makes equal counts give equal
 * streams.
 */
#include "bench_signal.h"

#include <cmath>
#include <numbers>
#include <random>

namespace glowbeat::bench {

std::vector<float> bench_signal(std::size_t samples) {
  std::mt19937 noise_source(12345);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> out(samples);
  constexpr double kRate = 48000.0;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Takes 20 s a cycle: 4200 at t = 5 s, 200 at t = 15 s.
    const double sweep = 200.0 + 4000.0 * (0.5 + 0.5 * std::sin(kTwoPi * 0.05 * t));
    const double tones = 0.3 * std::sin(kTwoPi * 110.0 * t) + 0.15 * std::sin(kTwoPi * 440.0 * t) +
                         0.1 * std::sin(kTwoPi * sweep * t);
    // At most 0.3 + 0.15 + 0.1 + 0.05 = 0.6.
    out[i] = static_cast<float>(tones) + 0.05f * noise(noise_source);
  }
  return out;
}

}  // namespace glowbeat::bench
