#include "filemode/file_analysis.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "analysis/analyzer.h"
#include "filemode/audio_file_reader.h"
#include "filemode/frame_output.h"

namespace glowbeat {

namespace {

int analyse(const std::string& path) {
  // Made before the samples take the memory there is: the FFT's own
  // allocator ends the process when it finds none.
  Analyzer analyzer;
  FrameOutput out(STDOUT_FILENO);

  // Decoded in full before the first frame, so a file that fails to read
  // leaves standard output empty.
  auto read = read_first_channel(path);
  if (auto* error = std::get_if<ReadError>(&read)) {
    std::fprintf(stderr, "glowbeat: %s\n", error->message.c_str());
    return 1;
  }
  const DecodedAudio& decoded = std::get<DecodedAudio>(read);
  const FirstChannel& samples = decoded.samples;

  samples.for_each_run([&](const float* run, std::size_t count) {
    analyzer.push(run, count, [&](const SpectrumFrame& frame) { out.write(frame); });
  });

  const FrameOutput::State written = out.finish();
  // After the frames, so that it is the last word on what was shown.
  if (!decoded.damage.empty()) std::fprintf(stderr, "glowbeat: %s\n", decoded.damage.c_str());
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

}  // namespace

int run_file_analysis(const std::string& path) {
  try {
    return analyse(path);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "glowbeat: %s: out of memory\n", path.c_str());
    return 1;
  }
}

}  // namespace glowbeat
