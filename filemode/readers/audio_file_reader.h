#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "filemode/first_channel.h"

namespace glowbeat {

// Why a file could not be read, in words for the person who named it.
struct ReadError {
  std::string message;
};

// What a file gave: its first channel, and for a damaged file one line
// saying what could not be read (empty when the file was whole).
struct DecodedAudio {
  FirstChannel samples;
  std::string damage;
};

// Files longer than this many frames are refused, as the analysis counts
// frames in 32 bits.
inline constexpr std::uint64_t kMaxFrames = 4294967295u;

// Decodes the whole of one audio file, given as a file-system path and
// nothing else: no protocol, no web address, no playlist or list of other
// files. Returns its first channel as floats at the file's own rate. A
// damaged file gives what could be decoded, with a note; one that gives
// nothing is refused.
// A watcher, when given, sees the samples as they are decoded.
std::variant<DecodedAudio, ReadError> read_first_channel(const std::string& path,
                                                         FirstChannel::Watcher* watcher = nullptr);

}  // namespace glowbeat
