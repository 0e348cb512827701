#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "analysis/analyzer.h"
#include "bare_transform.h"
#include "bench_signal.h"

namespace glowbeat::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough that the stream does not sit in the first-level cache, as a
// decoded file does not.
constexpr std::size_t kStream = std::size_t{1} << 20;

const std::vector<float>& stream() {
  static const std::vector<float> samples = bench_signal(kStream);
  return samples;
}

// Every push of a long stream, frames included, in hops of 1024 so that the
// loop of the benchmark itself does not weigh on a store of a few
// nanoseconds. "per_sample" is the average cost of one push.
void BM_PushPerSample(benchmark::State& state) {
  fftwf_forget_wisdom();  // the analyzer's plan, not one improved by an earlier measurement
  const auto& samples = stream();
  Analyzer analyzer;
  std::size_t at = 0;
  for (auto _ : state) {
    for (int i = 0; i < Analyzer::kHop; ++i) {
      auto frame = analyzer.push(samples[at]);
      benchmark::DoNotOptimize(frame);
      at = (at + 1) % kStream;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Analyzer::kHop);
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(Analyzer::kHop),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PushPerSample);

// The push that completes a block: window, transform, shift, 1536 levels and
// the frame's allocation. Beside each one the bare transform runs once on the
// same samples, so "x_transform" compares the two under the same conditions.
void BM_FramePush(benchmark::State& state) {
  fftwf_forget_wisdom();
  const auto& samples = stream();
  Analyzer analyzer;
  BareTransform bare(FFTW_ESTIMATE);
  std::size_t at = 0;
  for (int i = 0; i < Analyzer::kLength - Analyzer::kHop; ++i) analyzer.push(samples[at++]);

  double frame_seconds = 0;
  double transform_seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < Analyzer::kHop - 1; ++i) analyzer.push(samples[at++ % kStream]);
    const auto start = Clock::now();
    auto frame = analyzer.push(samples[at++ % kStream]);
    const auto end = Clock::now();
    benchmark::DoNotOptimize(frame);
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    frame_seconds += seconds;

    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at % (kStream - 4096)), 4096, bare.input());
    const auto bare_start = Clock::now();
    bare.run();
    const auto bare_end = Clock::now();
    benchmark::DoNotOptimize(bare.output());
    transform_seconds += std::chrono::duration<double>(bare_end - bare_start).count();
  }
  state.counters["x_transform"] = frame_seconds / transform_seconds;
}
BENCHMARK(BM_FramePush)->UseManualTime();

// What every capture start pays: the window and FFTW's plan.
void BM_AnalyzerConstruction(benchmark::State& state) {
  fftwf_forget_wisdom();
  for (auto _ : state) {
    Analyzer analyzer;
    benchmark::DoNotOptimize(&analyzer);
  }
}
BENCHMARK(BM_AnalyzerConstruction)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace glowbeat::bench
