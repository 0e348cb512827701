#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glowbeat {

// Bins 0..1535 of a 4096-point transform, each a whole decibel level in
// -120..710. A vector so that a frame hands over between threads by a move.
using SpectrumFrame = std::vector<std::int64_t>;

// The frame format, declared once: the page's copy of these numbers is
// generated from this file at build time.
inline constexpr std::size_t kFrameBins = 1536;     // levels in a frame
inline constexpr std::int64_t kFrameLength = 4096;  // samples a frame is taken over
inline constexpr std::int64_t kFrameHop = 1024;     // new samples between frames
inline constexpr std::int64_t kLowestLevel = -120;  // the floor: a bin that holds nothing
inline constexpr std::int64_t kHighestLevel = 710;  // the most a finite sample can give

// "[-120, -87, 6]": the form written to standard output and passed to the
// page. Levels outside -120..710 cannot come from the analyzer, but are still
// written correctly.
void append_frame_text(std::string& out, const SpectrumFrame& frame);
// The same into a buffer with room for frame_text_room(frame.size()) bytes;
// returns the end of what it wrote.
char* write_frame_text(char* at, const SpectrumFrame& frame);
// The same for `count` levels held anywhere.
char* write_levels_text(char* at, const std::int64_t* levels, std::size_t count);
constexpr std::size_t frame_text_room(std::size_t values) { return 2 + values * 22 + 8; }
std::string frame_text(const SpectrumFrame& frame);

}  // namespace glowbeat
