// The door into the FLAC module: libFLAC alone, opened for a native FLAC
// file so that it need not wait for FFmpeg's libraries. Built with the
// program from the same sources, so C++ values cross; exceptions do not.
#include <new>
#include <optional>
#include <string>

#include "filemode/readers/native_flac_file.h"

extern "C" __attribute__((visibility("default"))) void glowbeat_read_flac_file(
    const std::string* path, glowbeat::FirstChannel::Watcher* watcher,
    std::optional<glowbeat::DecodedAudio>* result) {
  try {
    *result = glowbeat::read_native_flac(*path, watcher);
  } catch (const std::bad_alloc&) {
    result->reset();  // the full reader says so
  }
}
