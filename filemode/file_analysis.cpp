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
#include "filemode/ordered_analysis.h"
#include "filemode/readers/audio_file_reader.h"
#include "filemode/readers/format_sniffing.h"
#include "filemode/readers/pcm_wav_file.h"

namespace glowbeat {
namespace {

class HeldSamples final : public SampleSource {
 public:
  explicit HeldSamples(const FirstChannel& samples) : samples(samples) {}
  std::uint64_t size() const override { return samples.size(); }
  std::optional<std::string> read(std::uint64_t first, std::size_t count, float* to) const override {
    samples.copy(first, count, to);
    return std::nullopt;
  }
  const float* view(std::uint64_t first, std::size_t count) const override {
    return samples.run(first, count);
  }

 private:
  const FirstChannel& samples;
};

// The processors this process may run on, as taskset or a container limits
// them.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// The report and exit status once the frames are out.
int finish(const std::string& path, FrameOutput& out, const std::optional<std::string>& read_error,
           const std::string& damage) {
  const FrameOutput::State written = out.finish();
  if (read_error) {
    std::fprintf(stderr, "glowbeat: %s: %s\n", path.c_str(), read_error->c_str());
    return 1;
  }
  // After the frames, so that it is the last word on what was shown.
  if (!damage.empty()) std::fprintf(stderr, "glowbeat: %s\n", damage.c_str());
  switch (written) {
    case FrameOutput::State::ok:
      return 0;
    case FrameOutput::State::closed:
      return 141;  // as a shell reports a pipeline member ended by SIGPIPE
    case FrameOutput::State::failed:
      break;
  }
  std::fprintf(stderr, "glowbeat: could not write the frames of %s to standard output: %s\n", path.c_str(),
               std::strerror(out.error()));
  return 1;
}

int analyse(const std::string& path, AudioFileReader read_other, FlacFileReader read_flac) {
  // Made before the samples take the memory there is: FFTW's planner ends
  // the process when it finds none.
  const FrameTransform plan;
  FrameOutput out(STDOUT_FILENO);

  // A plain PCM WAV is read where it lies, by the threads that analyse it,
  // converted as FFmpeg would; its layout is checked to the end of the file
  // first, so that only a file that changes while it is read can fail after
  // the first frame.
  if (const auto wav = PcmWavFile::open(path)) {
    return finish(path, out, analyse_in_order(*wav, plan, out, usable_processors()), {});
  }

  // Decoded in full before the first frame, so a file that fails to read
  // leaves standard output empty. With a processor to spare the frames are
  // analysed as the samples arrive, and the samples analysed let go.
  // A native FLAC is tried through libFLAC alone first, which spares a
  // short file the time FFmpeg's libraries take to load.
  const bool flac = read_flac != nullptr && file_begins_flac_stream(path.c_str());
  const unsigned processors = usable_processors();
  if (processors > 1) {
    // One thread keeps up with most decoders; two leave room for a busy
    // machine. What they have not done when decoding ends is done then, on
    // every processor.
    const unsigned threads = std::min(processors - 1, 2u);
    std::optional<DecodingAnalysis> analysis;
    analysis.emplace(plan, threads);
    if (flac) {
      if (const auto decoded = read_flac(path, &*analysis)) {
        return finish(path, out, analysis->finish(out, processors), decoded->damage);
      }
      // What the watcher saw of the declined attempt is no use.
      analysis.emplace(plan, threads);
    }
    const auto read = read_other(path, &*analysis);
    if (auto* error = std::get_if<ReadError>(&read)) {
      std::fprintf(stderr, "glowbeat: %s\n", error->message.c_str());
      return 1;
    }
    return finish(path, out, analysis->finish(out, processors), std::get<DecodedAudio>(read).damage);
  }
  if (flac) {
    if (const auto decoded = read_flac(path, nullptr)) {
      const HeldSamples samples(decoded->samples);
      return finish(path, out, analyse_in_order(samples, plan, out, processors), decoded->damage);
    }
  }
  const auto read = read_other(path, nullptr);
  if (auto* error = std::get_if<ReadError>(&read)) {
    std::fprintf(stderr, "glowbeat: %s\n", error->message.c_str());
    return 1;
  }
  const DecodedAudio& decoded = std::get<DecodedAudio>(read);
  const HeldSamples samples(decoded.samples);
  return finish(path, out, analyse_in_order(samples, plan, out, processors), decoded.damage);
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
    std::fprintf(stderr, "glowbeat: %s: out of memory\n", path.c_str());
    return 1;
  }
}

}  // namespace glowbeat
