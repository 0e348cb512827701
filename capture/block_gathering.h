#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace glowbeat {

// Gathers a capture's interleaved samples on its audio thread into the
// blocks it hands to the queue, so that the queue need not wake for every
// read from the server. With a hop, a block is due once the frames counted
// since the last restart reach the next multiple of it: an owner that makes
// something of every hop frames gets each hop at the moment it would have
// read by read. Without one, a block is due once `least` frames gathered.
class BlockGathering {
 public:
  // Counts afresh from here: the audio that follows is another output's, or
  // in another layout. Whatever gathered must have been taken first.
  void restart(std::uint32_t channels, std::size_t hop, std::size_t least) {
    layout = channels > 0 ? channels : 1;
    every = hop;
    at_least = least;
    counted = 0;
    boundary = hop;
    samples.clear();
  }

  // With no hop, a block is due once `least` frames gathered from here on.
  void expect(std::size_t least) { at_least = least; }

  // Appends `count` samples, each times `gain`; returns whether a block is due.
  bool add(const float* first, std::size_t count, float gain = 1.0f) {
    if (gain == 1.0f) {
      samples.insert(samples.end(), first, first + count);
    } else {
      const std::size_t at = samples.size();
      samples.resize(at + count);
      for (std::size_t i = 0; i < count; ++i) samples[at + i] = first[i] * gain;
    }
    const std::size_t frames = samples.size() / layout;
    if (every == 0) return frames > 0 && frames >= at_least;
    counted += count;
    const std::size_t since = counted / layout;
    if (since < boundary) return false;
    while (boundary <= since) boundary += every;
    return true;
  }

  bool empty() const { return samples.empty(); }
  std::uint32_t channels() const { return layout; }

  // What gathered, leaving room for as much again.
  std::vector<float> take() {
    std::vector<float> block = std::exchange(samples, {});
    samples.reserve(block.size());
    return block;
  }

 private:
  std::uint32_t layout = 1;
  std::size_t every = 0;
  std::size_t at_least = 0;
  std::size_t counted = 0;   // samples since the restart
  std::size_t boundary = 0;  // the next multiple of the hop
  std::vector<float> samples;
};

}  // namespace glowbeat
