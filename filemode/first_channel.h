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

  // Told of the samples as they arrive, on the appending thread, so that
  // they can be analysed while the rest of the file decodes.
  class Watcher {
   public:
    // Samples [0, count) are in place; block i of `blocks` holds samples
    // [i * kBlock, (i + 1) * kBlock). Returns how many leading blocks the
    // watcher is done with: the channel reuses them for later samples, and
    // from then on holds only the rest (size() still counts every sample).
    virtual std::size_t appended(std::uint64_t count,
                                 const std::vector<std::unique_ptr<float[]>>& blocks) = 0;
    // The channel is about to free its blocks: whatever reads them stops
    // first.
    virtual void letting_go() = 0;

   protected:
    ~Watcher() = default;
  };

  // From now on every append() tells `watcher`, which must outlive the
  // channel.
  void watch(Watcher* to_tell) { watcher = to_tell; }

  FirstChannel() = default;
  FirstChannel(FirstChannel&&) = default;
  FirstChannel& operator=(FirstChannel&&) = default;
  ~FirstChannel() {
    if (watcher != nullptr && !blocks.empty()) watcher->letting_go();
  }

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
  std::size_t freed = 0;  // leading blocks the watcher let go
  std::vector<std::unique_ptr<float[]>> spare;
};

}  // namespace glowbeat
