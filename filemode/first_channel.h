#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace glowbeat {

// The first channel of a file: held whole, in fixed-size blocks (growing
// never copies what is already held, so peak memory stays at 4 bytes a
// frame plus one block), or handed on to a watcher as it is decoded.
class FirstChannel {
 public:
  static constexpr std::size_t kBlock = 1 << 18;

  // Takes the samples in the channel's place as they are decoded, on the
  // decoding thread, so that they are analysed while the rest of the file
  // decodes and never held whole.
  class Watcher {
   public:
    // samples[0], samples[stride], ...: `count` of them, after every sample
    // taken before. False when no more are wanted (the output has gone):
    // the reader then stops.
    virtual bool take(const float* samples, std::size_t count, std::size_t stride) = 0;

   protected:
    ~Watcher() = default;
  };

  // From now on every append() goes to `watcher`, which must outlive the
  // channel, and the channel holds nothing.
  void watch(Watcher* to_tell) { watcher = to_tell; }

  FirstChannel() = default;
  FirstChannel(FirstChannel&&) = default;
  FirstChannel& operator=(FirstChannel&&) = default;

  // Appends samples[0], samples[stride], ... : `count` of them. False when
  // the watcher wants no more.
  bool append(const float* samples, std::size_t count, std::size_t stride = 1);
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
  // Where samples [first, first + n) lie when one block holds them all;
  // null when they cross into the next.
  const float* run(std::uint64_t first, std::size_t n) const {
    const auto offset = static_cast<std::size_t>(first % kBlock);
    return offset + n <= kBlock ? blocks[static_cast<std::size_t>(first / kBlock)].get() + offset : nullptr;
  }

  template <typename Visit>
  void for_each(Visit&& visit) const {
    for_each_run([&](const float* run, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) visit(run[i]);
    });
  }

 private:
  std::vector<std::unique_ptr<float[]>> blocks;
  std::uint64_t count = 0;
  Watcher* watcher = nullptr;
};

}  // namespace glowbeat
