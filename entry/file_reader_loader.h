#pragma once

#include <string>
#include <variant>

#include "filemode/audio_file_reader.h"

namespace glowbeat {

// read_first_channel from the reader module, which holds FFmpeg and libFLAC
// and is opened on the first call only.
std::variant<DecodedAudio, ReadError> read_with_reader_module(const std::string& path,
                                                              FirstChannel::Watcher* watcher);

}  // namespace glowbeat
