#include <benchmark/benchmark.h>

#include <string>

#include "analysis/analyzer.h"
#include "analysis/frame.h"
#include "bench_signal.h"

namespace glowbeat::bench {
namespace {

// A frame of the music-like stream: levels of every width, as printed.
SpectrumFrame music_frame() {
  const auto samples = bench_signal(4096);
  Analyzer analyzer;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) analyzer.push(samples[i]);
  return *analyzer.push(samples.back());
}

// One frame's line of standard output, into a buffer that is already large
// enough, as the file mode's output buffer is.
void BM_FrameText(benchmark::State& state) {
  const SpectrumFrame frame = music_frame();
  std::string out;
  out.reserve(1 << 16);
  for (auto _ : state) {
    out.clear();
    append_frame_text(out, frame);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_FrameText);

}  // namespace
}  // namespace glowbeat::bench
