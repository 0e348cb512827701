/*
 * Stores samples in fixed-size blocks, so growth never moves those already stored.
 */
#include "entry/first_channel.h"

#include <algorithm>
#include <cstring>

namespace glowbeat {

void FirstChannel::append(const float* samples, std::size_t n) {
  while (n > 0) {
    const std::size_t used = static_cast<std::size_t>(count % kBlock);
    // A block that is exactly full gets its successor only when more samples arrive.
    if (used == 0 && count / kBlock == blocks.size()) {
      blocks.push_back(std::make_unique_for_overwrite<float[]>(kBlock));
    }
    const std::size_t take = std::min(n, kBlock - used);
    std::memcpy(blocks.back().get() + used, samples, take * sizeof(float));
    samples += take;
    n -= take;
    count += take;
  }
}

}  // namespace glowbeat
