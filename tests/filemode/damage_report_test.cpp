// The words of the damage report, from the counts a read gives.
#include "filemode/readers/damage_report.h"

#include <gtest/gtest.h>

#include <span>

namespace glowbeat {
namespace {

using Kind = DamageReport::Kind;

// A whole second at 48 kHz, read from a file, unless a case says otherwise.
ReadOutcome second_read(std::uint64_t frames = 48000) {
  // The rate and the declared second stay fixed whatever frames is, so a case that gives no frames
  // must also set declared_seconds to 0 unless it means to declare audio.
  ReadOutcome read;
  read.frames = frames;
  read.largest_frame = 1152;
  read.rate = 48000;
  read.declared_seconds = 1.0;
  return read;
}

// One row of a table: what names the row in a failure message, and words must match the report
// exactly, so a whole file expects an empty string.
struct ReportCase {
  const char* what;
  DamageCounts damage;
  ReadOutcome read;
  Kind kind;
  const char* words;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
void expect_reports(std::span<const ReportCase> cases) {
  for (const auto& c : cases) {
    const DamageReport report = report_damage(c.damage, c.read);
    EXPECT_EQ(report.kind, c.kind) << c.what;
    EXPECT_EQ(report.words, c.words) << c.what;
  }
}

// A size or length of 0 stands for unknown, and the expected words leave it out: skipped(1, 10, 0)
// names 10 bytes but no seconds of audio.
DamageCounts skipped(std::uint64_t packets, std::uint64_t bytes = 0, double seconds = 0) {
  DamageCounts d;
  d.skipped = packets;
  d.skipped_bytes = bytes;
  d.skipped_seconds = seconds;
  return d;
}

TEST(DamageReport, SaysWhatWasLostInWords) {
  // Starts each case from fresh counts, so only the losses that change sets can appear in the
  // words.
  const auto with = [](auto change) {
    DamageCounts d;
    change(d);
    return d;
  };
  // The declared length comes first: declaring(30000, 9000) is a file that states 30000 frames and
  // gave 9000.
  const auto declaring = [](std::uint64_t declared, std::uint64_t frames) {
    ReadOutcome read = second_read(frames);
    read.declared_frames = declared;
    return read;
  };
  // Besides singular and plural, the rows fix the order of the parts, joined by semicolons, and
  // which loss wins: a cut hides a packet's dropped end, but a wholly skipped packet hides the
  // cut.
  const ReportCase cases[] = {
      {"nothing lost", {}, declaring(48000, 48000), Kind::whole, ""},
      {"one packet, its size and length known", skipped(1, 100, 0.5), second_read(), Kind::damaged,
       "skipped 1 packet of 100 bytes (0.50 s of audio) that could not be decoded"},
      {"packets of unknown size and length", skipped(2, 0, 0), second_read(), Kind::damaged,
       "skipped 2 packets that could not be decoded"},
      {"frames given as silence", with([](DamageCounts& d) {
         d.silenced_frames = 3;
         d.silenced_samples = 12288;
       }),
       second_read(), Kind::damaged, "3 frames of 12288 samples failed their check and became silence"},
      {"one search for the next frame", with([](DamageCounts& d) { d.lost_sync = 1; }), second_read(),
       Kind::damaged, "searched past unreadable bytes for the next frame 1 time"},
      {"reading stopped", with([](DamageCounts& d) { d.read_error = "End of file"; }), second_read(),
       Kind::damaged, "reading stopped early (End of file)"},
      {"every kind at once", with([](DamageCounts& d) {
         d.skipped = 1;
         d.silenced_frames = 1;
         d.silenced_samples = 1;
         d.lost_sync = 2;
         d.read_error = "I/O error";
         d.partly_skipped = 1;
       }),
       second_read(), Kind::damaged,
       "skipped 1 packet that could not be decoded; 1 frame of 1 sample failed their check and became "
       "silence; "
       "searched past unreadable bytes for the next frame 2 times; reading stopped early (I/O error); "
       "dropped "
       "the undecodable end of 1 packet"},
      {"cut short",
       {},
       declaring(30000, 9000),
       Kind::damaged,
       "it ends after 9000 of the 30000 frames it declares"},
      {"cut short says so and not what it dropped", with([](DamageCounts& d) { d.partly_skipped = 1; }),
       declaring(30000, 9000), Kind::damaged, "it ends after 9000 of the 30000 frames it declares"},
      {"more than declared is no cut", {}, declaring(30000, 31000), Kind::whole, ""},
      {"a packet's end", with([](DamageCounts& d) { d.partly_skipped = 2; }), second_read(), Kind::damaged,
       "dropped the undecodable end of 2 packets"},
      {"skipped before the cut names the skipping alone", skipped(1, 10, 0), declaring(30000, 9000),
       Kind::damaged, "skipped 1 packet of 10 bytes that could not be decoded"},
  };
  expect_reports(cases);
}

// Lengths that containers state loosely, and files that gave nothing.
TEST(DamageReport, WeighsTheLengthAFileStatesByHowItStatesIt) {
  // Each case changes a sound one-second read, so the fields it sets are what decides the outcome.
  const auto read = [](auto change) {
    ReadOutcome r = second_read();
    change(r);
    return r;
  };
  // The rows come in pairs on either side of a limit. In the last two, 1152 frames are too few for
  // one line of analysis, which takes 4096, and are refused, while exactly 4096 count as a damaged
  // but usable file.
  const ReportCase cases[] = {
      {"whole packets, less than a decoded frame short",
       {},
       read([](ReadOutcome& r) {
         // 44100 - 40960 = 3140 frames missing, less than the largest frame of 4096, so rounding
         // up to whole packets can explain it.
         r.length_in_whole_packets = true;
         r.largest_frame = 4096;
         r.declared_frames = 44100;
         r.frames = 40960;
       }),
       Kind::whole,
       ""},
      {"whole packets, a decoded frame short",
       {},
       read([](ReadOutcome& r) {
         // 45056 - 40960 = 4096 frames missing, exactly one largest frame: the limit itself
         // already counts as damage.
         r.length_in_whole_packets = true;
         r.largest_frame = 4096;
         r.declared_frames = 45056;
         r.frames = 40960;
       }),
       Kind::damaged,
       "it ends after 40960 of the 45056 frames it declares"},
      {"Ogg trimmed by a packet or two",
       {},
       read([](ReadOutcome& r) {
         // The 2048 frames missing are a little over two frames of 960, and still pass as
         // trimming.
         r.largest_frame = 960;
         r.ogg_stated_frames = 48000 + 2048;
       }),
       Kind::whole,
       ""},
      {"Ogg missing pages",
       {},
       read([](ReadOutcome& r) {
         // Here 48000 frames are missing, fifty frames of 960, far beyond trimming. The words say
         // "gives", not "ends after" as for a cut.
         r.largest_frame = 960;
         r.ogg_stated_frames = 96000;
       }),
       Kind::damaged,
       "it gives 48000 of the 96000 frames it declares"},
      {"an empty file's tags",
       {},
       read([](ReadOutcome& r) {
         // With no frames and no declared length, only the bytes after the header can tell: 4095
         // pass as tags, while the 5000 of the next case do not.
         r.frames = 0;
         r.declared_seconds = 0;
         r.bytes_after_header = 4095;
       }),
       Kind::whole,
       ""},
      {"bytes after the header that gave nothing",
       {},
       read([](ReadOutcome& r) {
         r.frames = 0;
         r.declared_seconds = 0;
         r.bytes_after_header = 5000;
       }),
       Kind::refused,
       "is damaged: no audio could be decoded from it (nothing decodable in the 5000 bytes after its "
       "header)"},
      {"a stream that gave nothing",
       {},
       read([](ReadOutcome& r) {
         r.frames = 0;
         r.declared_seconds = 0;
         r.bytes_after_header = 5000;
         // The only difference from the case before: a source that cannot seek gets its own kind,
         // and words that speak of neither damage nor a header.
         r.seekable = false;
       }),
       Kind::refused_stream,
       "no audio could be read from it (nothing decodable in the 5000 bytes it gave)"},
      {"declared audio and none given",
       {},
       read([](ReadOutcome& r) {
         // A declared length is enough to refuse the file without any count of bytes, and the
         // words then quote the seconds.
         r.frames = 0;
         r.declared_seconds = 2;
       }),
       Kind::refused,
       "is damaged: no audio could be decoded from it (it declares 2.00 s of audio)"},
      {"declared less than a frame of analysis",
       {},
       read([](ReadOutcome& r) {
         // 0.05 s at 48 kHz is 2400 frames, short of the 4096 that the first line needs, so
         // nothing printable was lost.
         r.frames = 0;
         r.declared_seconds = 0.05;
       }),
       Kind::whole,
       ""},
      {"a sync word or two amid noise", skipped(10, 5000), read([](ReadOutcome& r) { r.frames = 1152; }),
       Kind::refused,
       "is damaged: almost no audio could be decoded from it (1152 frames; skipped 10 packets of 5000 bytes "
       "that could not be decoded)"},
      {"a short file that lost a packet", skipped(1), read([](ReadOutcome& r) { r.frames = 4096; }),
       Kind::damaged, "skipped 1 packet that could not be decoded"},
  };
  expect_reports(cases);
}

}  // namespace
}  // namespace glowbeat
