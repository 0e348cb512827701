/*
 * Forwards two ways of reading an audio file to modules loaded at run time: each function opens
 * its module, looks up one entry by name and passes it a pointer to a local result to fill in. A
 * module or entry that cannot be had becomes a ReadError in the first function and an empty
 * optional in the second.
 */
#include "entry/file_reader_loader.h"

#include <dlfcn.h>

#include "entry/module_loader.h"
#include "entry/program_folder.h"
#include "filemode/shown_path.h"

namespace glowbeat {
namespace {

// dlsym matches these names as plain text and the casts below go unchecked: a renamed entry shows
// only at run time, a changed parameter list not even then.
constexpr const char* kModule = "glowbeat-reader.so";
constexpr const char* kEntry = "glowbeat_read_audio_file";
constexpr const char* kFlacModule = "glowbeat-flac.so";
constexpr const char* kFlacEntry = "glowbeat_read_flac_file";

using ReadEntry = void (*)(const std::string*, FirstChannel::Watcher*,
                           std::variant<DecodedAudio, ReadError>*);
using FlacEntry = void (*)(const std::string*, FirstChannel::Watcher*, std::optional<DecodedAudio>*);

}  // namespace

std::variant<DecodedAudio, ReadError> read_with_reader_module(const std::string& path,
                                                              FirstChannel::Watcher* watcher) {
  std::string why;
  if (void* module = open_module(program_folder(), kModule, why)) {
    if (auto* read = reinterpret_cast<ReadEntry>(::dlsym(module, kEntry))) {
      // Starts as a default DecodedAudio, the variant's first alternative, so an entry that
      // returned without writing would pass for a successful read.
      std::variant<DecodedAudio, ReadError> result;
      read(&path, watcher, &result);
      return result;
    }
    // Reached only when the module opened but lacks the entry; otherwise open_module has set the
    // reason.
    why = std::string(kModule) + " has no " + kEntry;
  }
  return ReadError{shown_path(path) + ": the audio file reader could not be loaded: " + why};
}

std::optional<DecodedAudio> read_with_flac_module(const std::string& path, FirstChannel::Watcher* watcher) {
  std::string why;
  std::optional<DecodedAudio> result;
  // A module that cannot be had leaves the file to the full reader.
  if (void* module = open_module(program_folder(), kFlacModule, why)) {
    // A missing entry leaves the result empty, just as an unopened module does; the reason is
    // dropped either way.
    if (auto* read = reinterpret_cast<FlacEntry>(::dlsym(module, kFlacEntry))) read(&path, watcher, &result);
  }
  return result;
}

}  // namespace glowbeat
