#include "filemode/readers/audio_file_reader.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>

#include "filemode/memory_budget.h"
#include "filemode/readers/damage_report.h"
#include "filemode/readers/ffmpeg_decode_loop.h"
#include "filemode/readers/flac_file_decoder.h"
#include "filemode/readers/opened_audio.h"
#include "filemode/readers/read_failures.h"
#include "filemode/shown_path.h"

namespace glowbeat {
namespace {

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

class Reader {
 public:
  Reader(const std::string& path, FirstChannel::Watcher* watcher)
      : path(path),
        // What goes to a watcher is not held here.
        budget(watcher != nullptr ? ~std::uint64_t{0} : memory_budget()),
        max_frames(budget / sizeof(float)) {
    samples.watch(watcher);
  }

  std::variant<DecodedAudio, ReadError> run() {
    auto opening = open_audio(path);
    if (auto* error = std::get_if<ReadError>(&opening)) return std::move(*error);
    audio = &std::get<OpenedAudio>(opening);
    // A file that states its length is refused at once when its samples
    // cannot be held, rather than after decoding up to that point; a WAV
    // can't give more than its bytes hold, whatever its header claims.
    if (auto declared = audio->declared_frames()) {
      if (audio->held_frames) declared = std::min(*declared, *audio->held_frames);
      if (*declared > max_frames) {
        return read_failure(path, "out of memory: its " + count_text(*declared, "frame") + " need " +
                                      megabytes(*declared * 4) + ", more than the " + megabytes(budget) +
                                      " this machine can still give");
      }
    }
    DecodeTally tally;
    if (auto error = audio->flac_by_libflac
                         ? decode_with_libflac(tally)
                         : decode_first_channel(*audio, path, max_frames, samples, tally)) {
      return *error;
    }
    // Nobody reads on: there is nothing to judge.
    if (tally.stopped) return DecodedAudio{std::move(samples), {}};
    const DamageReport report = report_damage(tally.damage, outcome(tally));
    switch (report.kind) {
      case DamageReport::Kind::whole:
        return DecodedAudio{std::move(samples), {}};
      case DamageReport::Kind::damaged:
        return DecodedAudio{std::move(samples), shown_path(path) + ": damaged: " + report.words};
      case DamageReport::Kind::refused:
        return read_failure(path, report.words);
      case DamageReport::Kind::refused_stream:
        break;
    }
    return read_failure(path, report.words + stream_caveat(audio->from_pipe));
  }

 private:
  std::optional<ReadError> decode_with_libflac(DecodeTally& tally) {
    static constexpr std::string_view kTooLong = "too long";
    static constexpr std::string_view kStopped = "stopped";
    DamageCounts& damage = tally.damage;
    FlacDamage lost;
    const auto error = decode_flac(
        audio->bytes->descriptor(), audio->flac_end, std::string_view(audio->demuxer->iformat->name) == "ogg",
        [&](const float* run, std::size_t count) -> std::optional<std::string> {
          if (samples.size() + count > kMaxFrames) return std::string(kTooLong);
          if (samples.size() + count > max_frames) return std::string(kFlacOutOfMemory);
          if (!samples.append(run, count)) return std::string(kStopped);
          return std::nullopt;
        },
        lost);
    if (error == kStopped) {
      tally.stopped = true;
      return std::nullopt;
    }
    if (error == kTooLong) return too_long(path);
    if (error == kFlacOutOfMemory) return out_of_memory(path);
    if (error) return read_failure(path, *error);
    damage.silenced_frames = lost.silenced_frames;
    damage.silenced_samples = lost.silenced_samples;
    damage.lost_sync = lost.lost_sync;
    return std::nullopt;
  }

  // What the read gave, beside what the file says it holds.
  ReadOutcome outcome(const DecodeTally& tally) const {
    const bool seekable = audio->bytes->can_seek();
    return {
        .frames = samples.size(),
        .largest_frame = tally.largest_frame,
        .declared_frames = audio->declared_frames(),
        .length_in_whole_packets = std::string_view(audio->demuxer->iformat->name) == "caf",
        .ogg_stated_frames = audio->ogg_stated_frames(),
        .declared_seconds = audio->declared_seconds(),
        .rate = audio->audio()->codecpar->sample_rate,
        .bytes_after_header = avio_tell(audio->io.get()) - (seekable ? audio->header_end : 0),
        .seekable = seekable,
    };
  }

  const std::string& path;
  OpenedAudio* audio = nullptr;
  // What the samples may take, fixed when reading starts.
  const std::uint64_t budget;
  const std::uint64_t max_frames;
  FirstChannel samples;
};

}  // namespace

std::variant<DecodedAudio, ReadError> read_first_channel(const std::string& path,
                                                         FirstChannel::Watcher* watcher) {
  av_log_set_level(AV_LOG_QUIET);
  // A few crafted bytes can make a demuxer ask for gigabytes (a RIFF LIST
  // chunk declaring a huge size is zeroed in full before anything is read).
  // No single buffer a real file needs comes near this; the samples
  // themselves are held in blocks of our own. Under a tighter limit a
  // buffer may take half of what is left, so that asking for more is a
  // failed allocation, reported, rather than the kernel's kill.
  av_max_alloc(static_cast<std::size_t>(std::clamp<std::uint64_t>(memory_room() / 2, 1u << 20, 256u << 20)));
  // The samples of a long file are the one thing that grows with it; when
  // they no longer fit, that is this file's failure, reported like any other.
  try {
    Reader reader(path, watcher);
    return reader.run();
  } catch (const std::bad_alloc&) {
    return out_of_memory(path);
  }
}

}  // namespace glowbeat
