// The door into the reader module: the program opens the module only for a
// file it does not read itself, and calls this. Program and module are built
// together from the same sources, so C++ values cross; exceptions do not.
#include <new>
#include <string>
#include <variant>

#include "filemode/readers/audio_file_reader.h"
#include "filemode/shown_path.h"

extern "C" __attribute__((visibility("default"))) void glowbeat_read_audio_file(
    const std::string* path, glowbeat::FirstChannel::Watcher* watcher,
    std::variant<glowbeat::DecodedAudio, glowbeat::ReadError>* result) {
  try {
    *result = glowbeat::read_first_channel(*path, watcher);
  } catch (const std::bad_alloc&) {
    *result = glowbeat::ReadError{glowbeat::shown_path(*path) + ": out of memory"};
  }
}
