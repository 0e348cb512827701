#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/frame_transform.h"
#include "filemode/frame_output.h"
#include "filemode/sample_source.h"

namespace glowbeat {

// Frames a thread analyses and formats at a time: long enough that handing
// them to the writer costs little beside them, short enough that the text
// held for every thread stays small.
inline constexpr std::size_t kChunkFrames = 16;

// Room for the lines of one chunk of `frames` frames.
std::size_t chunk_text_room(std::size_t frames);

// What one thread needs to turn chunks of frames into their lines.
class ChunkMaker {
 public:
  virtual ~ChunkMaker() = default;
  // Writes the lines of chunk c at `text`, which has chunk_text_room() of
  // the chunk's frames; returns their end, or null with `error` set.
  virtual char* make(std::uint64_t c, char* text, std::optional<std::string>& error) = 0;
};

// Makes chunks 0..count-1 on `threads` threads (1: on the calling thread
// alone), each with a maker of its own from `maker_for_a_thread`, and writes
// them to `out` in order. Stops early when the output fails; returns the
// error of a chunk that could not be made, after the chunks before it are
// written. Memory for a thread that cannot be had means fewer threads; for
// the calling thread, std::bad_alloc.
std::optional<std::string> write_chunks_in_order(
    std::uint64_t count, std::size_t chunk_frames,
    const std::function<std::unique_ptr<ChunkMaker>()>& maker_for_a_thread, FrameOutput& out,
    unsigned threads);

// Frames in the samples, and chunks of them.
std::uint64_t frame_count(std::uint64_t samples);
inline std::uint64_t chunk_count(std::uint64_t frames, std::size_t chunk_frames) {
  return (frames + chunk_frames - 1) / chunk_frames;
}

// Analyses every frame of `samples`, as one Analyzer fed every sample in turn
// would, each thread with a copy of `plan`, and writes them in order: the
// same bytes whatever the count of threads or frames a chunk. Returns the
// reason a read failed, after the frames before it are written.
std::optional<std::string> analyse_in_order(const SampleSource& samples, const FrameTransform& plan,
                                            FrameOutput& out, unsigned threads,
                                            std::size_t chunk_frames = kChunkFrames);

}  // namespace glowbeat
