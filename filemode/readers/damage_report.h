#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glowbeat {

// What a damaged file lost on the way.
struct DamageCounts {
  std::uint64_t skipped = 0;          // packets the decoder rejected
  std::uint64_t skipped_bytes = 0;    // their size, where known
  double skipped_seconds = 0;         // their length, where known
  std::uint64_t partly_skipped = 0;   // packets whose end could not be decoded
  std::string read_error;             // why reading stopped early, in FFmpeg's words; empty if it did not
  std::uint64_t silenced_frames = 0;  // frames that failed their check, given as silence
  std::uint64_t silenced_samples = 0;
  std::uint64_t lost_sync = 0;  // times the decoder searched for the next frame
};

// What reading gave, beside what the file says it holds.
struct ReadOutcome {
  std::uint64_t frames = 0;                      // decoded
  std::uint64_t largest_frame = 0;               // the most frames one decoded frame gave
  std::optional<std::uint64_t> declared_frames;  // the exact length a lossless file states
  // FFmpeg counts this container's length in whole packets (CAF), whatever
  // it says of the last one.
  bool length_in_whole_packets = false;
  std::uint64_t ogg_stated_frames = 0;  // what an Ogg file's last page counts; 0 when not looked at
  double declared_seconds = 0;          // the length the container gives, exact or estimated; 0 for none
  int rate = 0;
  // Bytes read after the header of a file, or all a stream gave.
  std::int64_t bytes_after_header = 0;
  bool seekable = true;  // a file, not a stream
};

// The verdict on a read: whole, damaged but read, or refused; a stream
// that gave nothing is refused with the words on why a stream may fail
// where the file itself would not.
struct DamageReport {
  enum class Kind { whole, damaged, refused, refused_stream };
  Kind kind = Kind::whole;
  // For a damaged file the note after "damaged: "; for a refused one the
  // words after the file's name.
  std::string words;
};

// A file is damaged when packets were skipped, reading stopped early, or
// fewer frames came out than a lossless file declares. It is read for what
// it gave, and refused only when that is nothing, or next to nothing amid
// undecodable bytes.
DamageReport report_damage(const DamageCounts& damage, const ReadOutcome& read);

// "1 packet", "2 packets".
std::string count_text(std::uint64_t n, const char* thing);

}  // namespace glowbeat
