#include "entry/file_reader_loader.h"

#include <dlfcn.h>

#include "entry/module_loader.h"
#include "entry/program_folder.h"

namespace glowbeat {
namespace {

constexpr const char* kModule = "glowbeat-reader.so";
constexpr const char* kEntry = "glowbeat_read_audio_file";

using ReadEntry = void (*)(const std::string*, FirstChannel::Watcher*,
                           std::variant<DecodedAudio, ReadError>*);

}  // namespace

std::variant<DecodedAudio, ReadError> read_with_reader_module(const std::string& path,
                                                              FirstChannel::Watcher* watcher) {
  std::string why;
  if (void* module = open_module(program_folder(), kModule, why)) {
    if (auto* read = reinterpret_cast<ReadEntry>(::dlsym(module, kEntry))) {
      std::variant<DecodedAudio, ReadError> result;
      read(&path, watcher, &result);
      return result;
    }
    why = std::string(kModule) + " has no " + kEntry;
  }
  return ReadError{path + ": the audio file reader could not be loaded: " + why};
}

}  // namespace glowbeat
