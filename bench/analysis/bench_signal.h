#pragma once

#include <cstddef>
#include <vector>

namespace glowbeat::bench {

// A fixed, music-like stream: a few tones, a slow sweep and noise, within
// +-1.0, so that levels spread over the whole range as they do for real audio
// rather than sitting at the -120 floor.
std::vector<float> bench_signal(std::size_t samples);

}  // namespace glowbeat::bench
