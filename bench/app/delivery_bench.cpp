// The native cost of one frame on its way to the page: the hand-over from
// the capture's queue to the main thread and the frame's text built there,
// against a page that only keeps the last call.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/main_dispatch.h"
#include "tests/app/capture_feed.h"
#include "tests/app/recording_shell.h"

namespace glowbeat::bench {
namespace {

using testing::ScriptedCapture;

class LastCall final : public PageView {
 public:
  void evaluate_javascript(const std::string& script) override { last = script.size(); }
  void receive_bins(const SpectrumFrame& frame, double) override { last = frame.size(); }
  std::size_t last = 0;
};

class NoBrowser final : public Browser {
 public:
  void open(const std::string&, FailureCallback) override {}
};

// One frame a loop: 1024 samples into the running capture's IO block on its
// queue, which makes a frame and posts it, then the main context delivers it.
void BM_FrameToPageCall(benchmark::State& state) {
  ScriptedCapture capture;
  NoBrowser browser;
  auto app = App::create(capture, browser);
  auto page = std::make_unique<LastCall>();
  LastCall* calls = page.get();
  app->activate(std::move(page), nullptr);
  app->receive(PageMessage{true, "start"});
  testing::feed(capture, testing::tone_for_frames(1));
  testing::run_main_context();
  const std::vector<float> block = testing::tone_for_frames(2);
  std::size_t at = testing::kSamplesToFirstFrame;
  for (auto _ : state) {
    testing::feed(capture,
                  std::vector<float>(block.begin() + static_cast<long>(at % testing::kSamplesPerFrame),
                                     block.begin() + static_cast<long>(at % testing::kSamplesPerFrame) +
                                         static_cast<long>(testing::kSamplesPerFrame)));
    testing::run_main_context();
    at += testing::kSamplesPerFrame;
  }
  benchmark::DoNotOptimize(calls->last);
  state.SetLabel(std::to_string(calls->last) + " bytes a call");
  app->shutdown();
}
BENCHMARK(BM_FrameToPageCall);

// A frame that a later command made stale: dropped on the main thread before
// any text is built.
void BM_StaleFrameDropped(benchmark::State& state) {
  ScriptedCapture capture;
  NoBrowser browser;
  auto app = App::create(capture, browser);
  app->activate(std::make_unique<LastCall>(), nullptr);
  const std::vector<float> samples = testing::tone_for_frames(1);
  for (auto _ : state) {
    state.PauseTiming();
    app->receive(PageMessage{true, "start"});
    testing::feed(capture, samples);
    app->receive(PageMessage{true, "stop"});
    state.ResumeTiming();
    testing::run_main_context();
  }
}
BENCHMARK(BM_StaleFrameDropped);

}  // namespace
}  // namespace glowbeat::bench
