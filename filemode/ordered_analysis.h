#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "analysis/spectrum_transform.h"
#include "filemode/frame_output.h"
#include "filemode/sample_source.h"

namespace glowbeat {

// Frames a thread analyses and formats at a time: long enough that handing
// them to the writer costs little beside them, short enough that the text
// held for every thread stays small.
inline constexpr std::size_t kChunkFrames = 16;

// Analyses every frame of `samples`, as one Analyzer fed every sample in turn
// would, on `threads` threads (1: on the calling thread alone), each with a
// copy of `plan`, and writes them to `out` in order. The output is the same byte for byte whatever the
// count of threads or frames a chunk. Stops early when the output fails;
// returns the reason a read failed, after the frames before it are written.
// Memory for a thread that cannot be had means fewer threads; for the one
// that runs here, std::bad_alloc.
std::optional<std::string> analyse_in_order(const SampleSource& samples, const SpectrumTransform& plan,
                                            FrameOutput& out, unsigned threads,
                                            std::size_t chunk_frames = kChunkFrames);

}  // namespace glowbeat
