#pragma once

#include <optional>
#include <string>

#include "filemode/first_channel.h"
#include "filemode/readers/audio_file_reader.h"

namespace glowbeat {

// The first channel of a whole, well-formed native FLAC file, decoded by
// libFLAC alone: the samples FFmpeg's reader gives for it, without loading
// FFmpeg. Gives nothing for any file it cannot vouch for (not a regular
// file, damaged, frames that disagree with the stream's description, a
// length other than the declared one, too long to hold): the full reader
// then reads it and says what is wrong. A watcher sees the samples as for
// read_first_channel, and is told to let go when nothing comes of it.
std::optional<DecodedAudio> read_native_flac(const std::string& path, FirstChannel::Watcher* watcher);

}  // namespace glowbeat
