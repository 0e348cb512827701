#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "filemode/first_channel.h"
#include "filemode/readers/audio_file_reader.h"
#include "filemode/readers/damage_report.h"
#include "filemode/readers/opened_audio.h"

namespace glowbeat {

// What decoding gave besides the samples.
struct DecodeTally {
  DamageCounts damage;
  std::uint64_t largest_frame = 0;  // the most frames one decoded frame gave
  bool stopped = false;             // the samples' watcher wanted no more
};

// Decodes the opened file's audio stream to its end through FFmpeg and
// keeps the first channel of every frame, as floats, in `samples`: at most
// `max_frames` of them, the rest of a longer file being more than this
// machine can hold. Stops early, with tally.stopped, when the samples'
// watcher wants no more. A damaged file is read as other audio tools read it:
// the decoder conceals what it can, a packet it rejects is skipped, and
// reading ends where the file can no longer be read; the tally says what
// was lost. Fails only for what no reading can get past.
std::optional<ReadError> decode_first_channel(OpenedAudio& audio, const std::string& path,
                                              std::uint64_t max_frames, FirstChannel& samples,
                                              DecodeTally& tally);

}  // namespace glowbeat
