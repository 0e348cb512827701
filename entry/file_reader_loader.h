#pragma once

#include <optional>
#include <string>
#include <variant>

#include "filemode/readers/audio_file_reader.h"

namespace glowbeat {

// read_first_channel from the reader module, which holds FFmpeg and libFLAC
// and is opened on the first call only.
std::variant<DecodedAudio, ReadError> read_with_reader_module(const std::string& path,
                                                              FirstChannel::Watcher* watcher);

// read_native_flac from the FLAC module (libFLAC alone), opened on the
// first call only; nothing when it cannot be opened.
std::optional<DecodedAudio> read_with_flac_module(const std::string& path, FirstChannel::Watcher* watcher);

}  // namespace glowbeat
