#include "filemode/readers/damage_report.h"

#include <algorithm>
#include <cstdio>

namespace glowbeat {
namespace {

// More than an empty file's trailing tags.
constexpr std::int64_t kNothingDecoded = 4096;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

void add(std::string& note, const std::string& part) {
  if (!note.empty()) note += "; ";
  note += part;
}

// What was lost, in words; empty when nothing was.
std::string damage_note(const DamageCounts& damage, const ReadOutcome& read) {
  std::string note;
  if (damage.skipped > 0) {
    note = "skipped " + count_text(damage.skipped, "packet");
    if (damage.skipped_bytes > 0) note += " of " + count_text(damage.skipped_bytes, "byte");
    if (damage.skipped_seconds > 0) note += " (" + seconds_text(damage.skipped_seconds) + " of audio)";
    note += " that could not be decoded";
  }
  if (damage.silenced_frames > 0) {
    add(note, count_text(damage.silenced_frames, "frame") + " of " +
                  count_text(damage.silenced_samples, "sample") + " failed their check and became silence");
  }
  if (damage.lost_sync > 0) {
    add(note, "searched past unreadable bytes for the next frame " + count_text(damage.lost_sync, "time"));
  }
  if (!damage.read_error.empty()) add(note, "reading stopped early (" + damage.read_error + ")");
  // Frames missing at the end with nothing skipped on the way: the file
  // was cut short, perhaps in the middle of a frame. A container that
  // counts its length in whole packets is no cut when less than a decoded
  // frame is missing.
  if (const auto& declared = read.declared_frames;
      note.empty() && declared && read.frames < *declared &&
      (!read.length_in_whole_packets || *declared - read.frames >= read.largest_frame)) {
    note = "it ends after " + std::to_string(read.frames) + " of the " + std::to_string(*declared) +
           " frames it declares";
  } else if (damage.partly_skipped > 0) {
    add(note, "dropped the undecodable end of " + count_text(damage.partly_skipped, "packet"));
  }
  // Ogg passes over a page that fails its check without a word. The length
  // its last page states is exact but for the trimming of a packet or two,
  // so more missing than that was lost on the way.
  if (note.empty() &&
      read.frames + 2 * std::max<std::uint64_t>(read.largest_frame, 1024) < read.ogg_stated_frames) {
    note = "it gives " + std::to_string(read.frames) + " of the " + std::to_string(read.ogg_stated_frames) +
           " frames it declares";
  }
  // Bytes that gave nothing and no complaint: a parser that found no frame
  // in them. An empty file has none to speak of. A demuxer may read a
  // whole stream as its header and then fail to go back to the samples,
  // so there every byte counts.
  if (note.empty() && read.frames == 0 && read.bytes_after_header >= kNothingDecoded) {
    note = "nothing decodable in the " +
           count_text(static_cast<std::uint64_t>(read.bytes_after_header), "byte") +
           (read.seekable ? " after its header" : " it gave");
  }
  // A file that declares audio and gives none is not an empty one.
  if (note.empty() && read.frames == 0 && read.declared_seconds * read.rate >= kNothingDecoded) {
    note = "it declares " + seconds_text(read.declared_seconds) + " of audio";
  }
  return note;
}

}  // namespace

std::string count_text(std::uint64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

DamageReport report_damage(const DamageCounts& damage, const ReadOutcome& read) {
  std::string note = damage_note(damage, read);
  if (note.empty()) return {};
  if (read.frames == 0 && !read.seekable) {
    return {DamageReport::Kind::refused_stream, "no audio could be read from it (" + note + ")"};
  }
  if (read.frames == 0) {
    return {DamageReport::Kind::refused, "is damaged: no audio could be decoded from it (" + note + ")"};
  }
  // Bytes that are mostly no audio at all may still hold a frame's sync
  // word or two by chance, as random bytes named .mp3 do: too little to
  // analyse, and no success.
  if (damage.skipped > 0 && read.frames < static_cast<std::uint64_t>(kNothingDecoded)) {
    return {DamageReport::Kind::refused, "is damaged: almost no audio could be decoded from it (" +
                                             count_text(read.frames, "frame") + "; " + note + ")"};
  }
  return {DamageReport::Kind::damaged, std::move(note)};
}

}  // namespace glowbeat
