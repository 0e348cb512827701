#pragma once

#include <cstddef>
#include <vector>

namespace glowbeat::testing {

// Repeatable white noise in [-1, 1): the same seed gives the same samples.
inline std::vector<float> noise(std::size_t n, unsigned seed) {
  std::vector<float> samples(n);
  for (float& x : samples) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
  }
  return samples;
}

}  // namespace glowbeat::testing
