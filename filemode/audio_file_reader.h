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

// Files longer than this many frames are refused, as the analysis counts
// frames in 32 bits.
inline constexpr std::uint64_t kMaxFrames = 4294967295u;

// Decodes the whole of one audio file, given as a file-system path and
// nothing else: no protocol, no web address, no playlist or list of other
// files. Returns its first channel as floats at the file's own rate.
std::variant<FirstChannel, ReadError> read_first_channel(const std::string& path);

}  // namespace glowbeat
