#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace glowbeat {

// The first channel of a whole file, in fixed-size blocks: growing never
// copies what is already held, so peak memory stays at 4 bytes a frame plus
// one block.
class FirstChannel {
 public:
  static constexpr std::size_t kBlock = 1 << 18;

  // Appends samples[0], samples[stride], ... : `count` of them.
  void append(const float* samples, std::size_t count, std::size_t stride = 1);
  std::uint64_t size() const { return count; }

  // Visits the samples as runs of (pointer, count), in order.
  template <typename Visit>
  void for_each_run(Visit&& visit) const {
    std::uint64_t left = count;
    for (const auto& block : blocks) {
      const std::size_t n = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
      visit(block.get(), n);
      left -= n;
    }
  }

  // Copies samples [first, first + n), all within size(), to `to`.
  void copy(std::uint64_t first, std::size_t n, float* to) const;

  template <typename Visit>
  void for_each(Visit&& visit) const {
    for_each_run([&](const float* run, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) visit(run[i]);
    });
  }

 private:
  std::vector<std::unique_ptr<float[]>> blocks;
  std::uint64_t count = 0;
};

}  // namespace glowbeat
