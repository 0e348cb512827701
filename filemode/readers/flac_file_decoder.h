#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace glowbeat {

// What a damaged FLAC stream lost while libFLAC decoded it.
struct FlacDamage {
  std::uint64_t silenced_frames = 0;   // frames that failed their check, given as silence
  std::uint64_t silenced_samples = 0;  // their length in sample frames
  std::uint64_t lost_sync = 0;         // times it had to search for the next frame
};

// What the stream says of itself, and whether every frame agreed with it.
struct FlacShape {
  bool described = false;  // a STREAMINFO block was read
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  std::uint64_t declared_frames = 0;  // 0 when the stream does not say
  bool frames_differ = false;         // some frame had another rate, channel count or sample size
};

// Takes the first channel of each decoded block as floats; returns an error
// to stop decoding.
using FlacSamples = std::function<std::optional<std::string>(const float* samples, std::size_t count)>;

// Where the frames of a native FLAC file end: before the ID3v1 and APEv2
// tags that taggers append to FLAC files as to MP3s, which are no part of
// the stream; the file's size when it has none, -1 when that is unknown.
std::int64_t flac_frames_end(int fd);

// Decodes the FLAC (or Ogg FLAC) stream of the open file `fd` from its
// start with libFLAC, which reads every sample size FLAC allows, 32-bit
// included; bytes from `end` on (unless it is negative) are not read.
// Returns an error text, or nothing once the stream has ended. Running out
// of memory gives kFlacOutOfMemory. With `shape`, tells what the stream
// declares as soon as it is known (take may then stop early) and how its
// frames kept to it.
std::optional<std::string> decode_flac(int fd, std::int64_t end, bool ogg, const FlacSamples& take,
                                       FlacDamage& damage, FlacShape* shape = nullptr);

inline constexpr const char* kFlacOutOfMemory = "out of memory";

}  // namespace glowbeat
