#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>

#include "bare_transform.h"
#include "bench_signal.h"

namespace glowbeat::bench {
namespace {

// The transform alone, under each way of planning it: what FFTW_MEASURE
// would buy per frame.
void BM_BareTransform(benchmark::State& state, unsigned flags) {
  fftwf_forget_wisdom();
  BareTransform transform(flags);
  const auto samples = bench_signal(4096);
  for (auto _ : state) {
    // Restore the input as a frame would write it; r2c may use it as scratch.
    std::copy(samples.begin(), samples.end(), transform.input());
    transform.run();
    benchmark::DoNotOptimize(transform.output());
  }
  // Later benchmarks plan as the analyzer does, without this wisdom.
  fftwf_forget_wisdom();
}
BENCHMARK_CAPTURE(BM_BareTransform, estimate, FFTW_ESTIMATE);
BENCHMARK_CAPTURE(BM_BareTransform, measure, FFTW_MEASURE);

// Making the plan with nothing remembered, as the first capture of a run
// does: what each way of planning costs at a capture start.
void BM_PlanCreation(benchmark::State& state, unsigned flags) {
  for (auto _ : state) {
    state.PauseTiming();
    fftwf_forget_wisdom();
    state.ResumeTiming();
    BareTransform transform(flags);
    benchmark::DoNotOptimize(transform.output());
  }
  fftwf_forget_wisdom();
}
BENCHMARK_CAPTURE(BM_PlanCreation, estimate, FFTW_ESTIMATE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlanCreation, measure, FFTW_MEASURE)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glowbeat::bench
