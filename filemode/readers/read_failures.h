#pragma once

#include <string>
#include <string_view>

#include "filemode/readers/audio_file_reader.h"
#include "filemode/shown_path.h"

namespace glowbeat {

// The refusals that more than one step of reading a file may give.

inline ReadError read_failure(const std::string& path, std::string_view what) {
  return {shown_path(path) + ": " + std::string(what)};
}

inline ReadError out_of_memory(const std::string& path) {
  return read_failure(path, "out of memory: this machine could not hold the audio of this file");
}

inline ReadError too_long(const std::string& path) {
  return read_failure(path, "is too long: Glowbeat reads at most 4294967295 frames");
}

// What a refusal of a pipe adds: the same bytes in a file may read, as
// some formats are read out of order and headerless ones are known by the
// file's name. A device has no file behind it.
inline std::string stream_caveat(bool from_pipe) {
  if (!from_pipe) return {};
  return "; it was read as a stream, which cannot go back and has no name to tell a format by: the file "
         "itself may read";
}

}  // namespace glowbeat
