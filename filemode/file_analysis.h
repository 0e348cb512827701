#pragma once

#include <string>
#include <variant>

#include "filemode/audio_file_reader.h"

namespace glowbeat {

// Prints every spectrum frame of the file's first channel to standard output
// and returns the exit status: 0 once every frame is written, non-zero with a
// report on standard error when the file can't be read or the output fails.
// A plain PCM WAV is read here; every other file goes to `read_other`,
// read_first_channel or the same from wherever it was loaded.
using AudioFileReader = std::variant<DecodedAudio, ReadError> (*)(const std::string& path,
                                                                  FirstChannel::Watcher* watcher);
int run_file_analysis(const std::string& path, AudioFileReader read_other);

}  // namespace glowbeat
