#include "filemode/file_analysis.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "analysis/frame_transform.h"
#include "filemode/decoding_analysis.h"
#include "filemode/frame_output.h"
#include "filemode/memory_budget.h"
#include "filemode/ordered_analysis.h"
#include "filemode/readers/audio_file_reader.h"
#include "filemode/readers/format_sniffing.h"
#include "filemode/readers/pcm_wav_file.h"
#include "filemode/shown_path.h"

namespace glowbeat {
namespace {

// The processors this process may run on, as taskset or a container limits
// them.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// What the analysis of a decoded file may take beside the decoder's own
// buffers, which the reader bounds by what is left.
constexpr std::uint64_t kDecoderRoom = 16u << 20;

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// The report and exit status once the frames are out. A reader that went
// away (`| head`) is how pipelines end: no word, and the status a shell
// gives a pipeline member that SIGPIPE ended.
int finish(const std::string& shown, FrameOutput& out, const std::optional<std::string>& read_error,
           const std::string& damage) {
  const FrameOutput::State written = out.finish();
  if (written == FrameOutput::State::closed) return 141;
  if (written == FrameOutput::State::failed) {
    std::fprintf(stderr, "glowbeat: could not write the frames of %s to standard output: %s\n", shown.c_str(),
                 std::strerror(out.error()));
    return 1;
  }
  if (read_error) {
    std::fprintf(stderr, "glowbeat: %s\n", read_error->c_str());
    return 1;
  }
  // After the frames, so that it is the last word on what was shown.
  if (!damage.empty()) std::fprintf(stderr, "glowbeat: %s\n", damage.c_str());
  return 0;
}

// Passes over the samples a reader gives again from the start, which the
// analysis already took from a reader that declined the file part way.
class Replay final : public FirstChannel::Watcher {
 public:
  Replay(FirstChannel::Watcher& to, std::uint64_t seen) : to(to), seen(seen) {}
  bool take(const float* samples, std::size_t count, std::size_t stride) override {
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(seen, count));
    seen -= skip;
    return skip == count || to.take(samples + skip * stride, count - skip, stride);
  }

 private:
  FirstChannel::Watcher& to;
  std::uint64_t seen;
};

// The most workers, up to one for each processor but the reader's, whose
// analysis fits in `room`.
unsigned workers_within(std::uint64_t room, unsigned processors) {
  unsigned workers = processors > 1 ? processors - 1 : 0;
  while (workers > 0 && DecodingAnalysis::memory_needed(workers) + kDecoderRoom > room) --workers;
  return workers;
}

int analyse(const std::string& path, AudioFileReader read_other, FlacFileReader read_flac) {
  const std::string shown = shown_path(path);
  // FFTW's planner ends the process when it finds no memory, and the
  // kernel a process that takes more than its control group's limit: a
  // limit too small for the analysis of any file is refused first, in
  // words.
  const std::uint64_t room = memory_room();
  const std::uint64_t least = DecodingAnalysis::memory_needed(0) + kDecoderRoom;
  if (room < least) {
    std::fprintf(
        stderr,
        "glowbeat: %s: out of memory: reading it takes about %s, and only %s is left to this process\n",
        shown.c_str(), megabytes(least).c_str(), megabytes(room).c_str());
    return 1;
  }
  // Made before anything else takes the memory there is.
  const FrameTransform plan;
  FrameOutput out(STDOUT_FILENO);
  const unsigned processors = usable_processors();

  // A plain PCM WAV is read where it lies, by the threads that analyse it,
  // converted as FFmpeg would; its layout is checked to the end of the file
  // first, so that only a file that changes while it is read can fail after
  // the first frame.
  if (const auto wav = PcmWavFile::open(path)) {
    const auto error = analyse_in_order(*wav, plan, out, processors);
    return finish(shown, out, error ? std::optional(shown + ": " + *error) : std::nullopt, {});
  }

  // Every other file is analysed as it decodes and written as it goes, in
  // the same memory whatever its length. A file that gives nothing leaves
  // standard output empty; one that fails part way has its frames so far
  // written before the report.
  DecodingAnalysis analysis(plan, out, workers_within(memory_room(), processors));
  // A native FLAC is tried through libFLAC alone first, which spares a
  // short file the time FFmpeg's libraries take to load. A file it
  // declines part way (damage, or a length other than it declares) is
  // read again by the full reader, whose samples up to there are the same.
  std::uint64_t seen = 0;
  if (read_flac != nullptr && file_begins_flac_stream(path.c_str())) {
    const auto decoded = read_flac(path, &analysis);
    if (decoded || analysis.output_stopped()) {
      analysis.finish();
      return finish(shown, out, std::nullopt, decoded ? decoded->damage : std::string());
    }
    seen = analysis.taken();
  }
  Replay replay(analysis, seen);
  const auto read = read_other(path, seen > 0 ? static_cast<FirstChannel::Watcher*>(&replay) : &analysis);
  analysis.finish();
  if (auto* error = std::get_if<ReadError>(&read)) return finish(shown, out, error->message, {});
  return finish(shown, out, std::nullopt, std::get<DecodedAudio>(read).damage);
}

}  // namespace

int run_file_analysis(const std::string& path, AudioFileReader read_other, FlacFileReader read_flac) {
  if (path.empty()) {
    std::fprintf(stderr, "glowbeat: no file to read: the path after --test is empty\n");
    return 1;
  }
  try {
    return analyse(path, read_other, read_flac);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "glowbeat: %s: out of memory\n", shown_path(path).c_str());
    return 1;
  }
}

}  // namespace glowbeat
