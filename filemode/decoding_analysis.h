#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/frame_transform.h"
#include "filemode/first_channel.h"
#include "filemode/frame_output.h"

namespace glowbeat {

// Analyses the frames of a first channel on threads of its own while the
// reader is still decoding it, and lets the channel free the samples no
// frame needs any more. Each frame's levels are kept, a byte each where they
// fit, until every sample is in: only then is anything written, so a file
// that fails to read still leaves the output empty. What it writes is byte
// for byte what analyse_in_order writes for the same samples.
class DecodingAnalysis final : public FirstChannel::Watcher {
 public:
  DecodingAnalysis(const FrameTransform& plan, unsigned threads, std::size_t chunk_frames = 16);
  // Stops the threads; nothing is written.
  ~DecodingAnalysis();
  DecodingAnalysis(const DecodingAnalysis&) = delete;
  DecodingAnalysis& operator=(const DecodingAnalysis&) = delete;

  std::size_t appended(std::uint64_t count, const std::vector<std::unique_ptr<float[]>>& blocks) override;
  void letting_go() override { stop(); }

  // Every sample is in: analyses the last frames, then writes every frame
  // in order, formatted on `threads` threads. The channel must still hold
  // its blocks. Returns why it could not go on: only memory that runs out
  // while the last frames are made ends the output early.
  std::optional<std::string> finish(FrameOutput& out, unsigned threads);

 private:
  struct Chunk;

  void work();
  std::unique_ptr<Chunk> compute(std::uint64_t c, std::size_t frames, FrameTransform& transform,
                                 std::vector<float>& samples) const;
  void stop();

  const FrameTransform& plan;
  const std::size_t chunk_frames;
  std::mutex lock;
  std::vector<const float*> blocks;  // as the channel gave them
  std::uint64_t published = 0;
  bool ended = false;
  bool stopped = false;
  std::uint64_t next = 0;  // the next chunk to take
  std::uint64_t low = 0;   // no chunk below it is still being made
  std::vector<std::unique_ptr<Chunk>> chunks;
  std::vector<std::thread> workers;  // last: the threads use everything above
};

}  // namespace glowbeat
