/*
 * Stores a channel's samples in fixed-size blocks, or passes them to a watcher, and copies ranges
 * back out.
 */
#include "filemode/first_channel.h"

#include <algorithm>
#include <cstring>

namespace glowbeat {

bool FirstChannel::append(const float* samples, std::size_t n, std::size_t stride) {
  if (watcher != nullptr) {
    // Counted before the watcher answers, so size() includes samples it refuses.
    count += n;
    return watcher->take(samples, n, stride);
  }
  while (n > 0) {
    const std::size_t used = static_cast<std::size_t>(count % kBlock);
    // A block is added once those held are full: at count 262144, used is 0 and 1 equals
    // blocks.size().
    if (used == 0 && count / kBlock == blocks.size()) {
      blocks.push_back(std::make_unique_for_overwrite<float[]>(kBlock));
    }
    const std::size_t take = std::min(n, kBlock - used);
    float* to = blocks.back().get() + used;
    if (stride == 1) {
      std::memcpy(to, samples, take * sizeof(float));
    } else {
      for (std::size_t i = 0; i < take; ++i) to[i] = samples[i * stride];
    }
    samples += take * stride;
    n -= take;
    count += take;
  }
  return true;
}

void FirstChannel::copy(std::uint64_t first, std::size_t n, float* to) const {
  while (n > 0) {
    const auto offset = static_cast<std::size_t>(first % kBlock);
    // Stops at the block's end: first 262143 with n 3 copies one sample from block 0, then two
    // from block 1.
    const std::size_t take = std::min(n, kBlock - offset);
    std::memcpy(to, blocks[static_cast<std::size_t>(first / kBlock)].get() + offset, take * sizeof(float));
    to += take;
    first += take;
    n -= take;
  }
}

}  // namespace glowbeat
