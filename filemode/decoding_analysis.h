#pragma once

#include <condition_variable>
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
#include "filemode/ordered_analysis.h"

namespace glowbeat {

// Analyses the first channel of a file as the reader decodes it and writes
// the frames in order as they are made: byte for byte what analyse_in_order
// writes for the same samples. Only a window of the samples is held (a ring
// of blocks the reader fills and the analysis drains), with the text of the
// chunks of frames in flight, so memory stays the same whatever the file's
// length. The reader waits while the ring is full.
//
// With workers, they make chunks on threads of their own and one more
// thread writes them; with none, the reader's own thread does all of it.
class DecodingAnalysis final : public FirstChannel::Watcher {
 public:
  // The memory the analysis takes with this many workers, all of it taken
  // when it is made.
  static std::uint64_t memory_needed(unsigned workers, std::size_t chunk_frames = kChunkFrames);

  // Up to `workers` workers, from the first samples on: workers that
  // cannot be started (no thread, no memory) leave fewer. std::bad_alloc
  // when not even the reader's own thread has the memory it needs.
  DecodingAnalysis(const FrameTransform& plan, FrameOutput& out, unsigned workers,
                   std::size_t chunk_frames = kChunkFrames);
  // Stops the threads; what is not written by then never is.
  ~DecodingAnalysis();
  DecodingAnalysis(const DecodingAnalysis&) = delete;
  DecodingAnalysis& operator=(const DecodingAnalysis&) = delete;

  bool take(const float* samples, std::size_t count, std::size_t stride) override;

  // Every sample is in: makes and writes the last frames.
  void finish();
  // Samples taken so far.
  std::uint64_t taken() const { return published; }
  // Whether the output failed or its reader went away, which stopped the
  // analysis.
  bool output_stopped();
  unsigned worker_count() const { return static_cast<unsigned>(workers.size()); }

 private:
  struct Slot;
  struct Worker;

  void work(Worker& worker);
  void write_in_order();
  // Copies chunk c's samples out of the ring and writes its lines into its
  // slot.
  void make(std::uint64_t c, std::size_t frames, Worker& with, Slot& slot) const;
  // Inline: makes and writes every chunk whose samples are all in.
  void make_ready_chunks();
  // Samples [0, at) are in the ring. Before the reader fills the next block,
  // waits until no chunk needs the one it replaces. False once the run has
  // stopped.
  bool publish(std::uint64_t at, bool for_next_block);
  bool chunk_ready(std::uint64_t c) const;
  std::size_t chunk_frames_of(std::uint64_t c) const;
  std::uint64_t first_needed_block() const;
  void start();
  void stop();

  const std::size_t chunk_frames;
  FrameOutput& out;
  std::vector<std::unique_ptr<float[]>> ring;  // block b of the channel at ring[b % size]
  std::vector<std::unique_ptr<Slot>> slots;    // chunk c's lines at slots[c % size]
  std::unique_ptr<Worker> inline_worker;       // with no threads
  const FrameTransform& plan;
  const unsigned wanted;
  bool started = false;

  std::mutex lock;
  std::condition_variable filled;  // the chunk the writer waits for is made, or the run ends
  std::uint64_t published = 0;     // samples in the ring
  std::uint64_t next = 0;          // the next chunk to make
  std::uint64_t low = 0;           // no chunk below it is still being made
  std::uint64_t written = 0;       // chunks written
  std::uint64_t writer_waits_for = ~std::uint64_t{0};
  bool ended = false;
  bool stopped = false;
  bool output_failed = false;      // the writer's word for out.failed()
  std::uint64_t total_chunks = 0;  // once ended

  std::vector<std::unique_ptr<Worker>> workers;
  std::thread writer;  // last: the threads use everything above
};

}  // namespace glowbeat
