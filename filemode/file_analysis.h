#pragma once

#include <optional>
#include <string>
#include <variant>

#include "filemode/readers/audio_file_reader.h"

namespace glowbeat {

// Prints every spectrum frame of the file's first channel to standard output
// and returns the exit status: 0 once every frame is written, non-zero with a
// report on standard error when the file can't be read or the output fails.
// A plain PCM WAV is read here; every other file goes to `read_other`,
// read_first_channel or the same from wherever it was loaded. A file that
// begins as native FLAC is offered to `read_flac` first, when given
// (read_native_flac or the same): what it gives nothing for goes to
// `read_other` after all.
using AudioFileReader = std::variant<DecodedAudio, ReadError> (*)(const std::string& path,
                                                                  FirstChannel::Watcher* watcher);
using FlacFileReader = std::optional<DecodedAudio> (*)(const std::string& path,
                                                       FirstChannel::Watcher* watcher);
int run_file_analysis(const std::string& path, AudioFileReader read_other,
                      FlacFileReader read_flac = nullptr);

}  // namespace glowbeat
