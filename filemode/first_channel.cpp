#include "filemode/first_channel.h"

#include <algorithm>
#include <cstring>

namespace glowbeat {

void FirstChannel::append(const float* samples, std::size_t n, std::size_t stride) {
  while (n > 0) {
    const std::size_t used = static_cast<std::size_t>(count % kBlock);
    if (used == 0 && count / kBlock == blocks.size()) {
      if (spare.empty()) {
        blocks.push_back(std::make_unique_for_overwrite<float[]>(kBlock));
      } else {
        blocks.push_back(std::move(spare.back()));
        spare.pop_back();
      }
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
  if (watcher == nullptr) return;
  const std::size_t done = std::min(watcher->appended(count, blocks), blocks.size());
  // Blocks let go are used again for what follows: the memory stays in
  // place, and giving it back and taking it anew would cost every thread of
  // the process a flush of its address translations, twice a megabyte.
  for (; freed < done; ++freed) spare.push_back(std::move(blocks[freed]));
}

void FirstChannel::copy(std::uint64_t first, std::size_t n, float* to) const {
  while (n > 0) {
    const auto offset = static_cast<std::size_t>(first % kBlock);
    const std::size_t take = std::min(n, kBlock - offset);
    std::memcpy(to, blocks[static_cast<std::size_t>(first / kBlock)].get() + offset, take * sizeof(float));
    to += take;
    first += take;
    n -= take;
  }
}

}  // namespace glowbeat
