// Whole-capture figures against a real server (PULSE_SERVER): how evenly
// audio comes from the server, how evenly frames come, and what the capture
// costs in CPU. Prints figures; never fails on a slow machine.
//
//   glowbeat_capture_bench [seconds]      (default 10)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/capture/interval_spread.h"
#include "bench/capture/thread_cpu.h"
#include "capture/pulse/pulse_capture.h"
#include "capture/tap.h"

namespace glowbeat {
namespace {

using Clock = std::chrono::steady_clock;

// Passes every call through to the real backend, stamping each arrival of
// audio on the backend's thread and each block as the queue runs it.
class TimedCapture final : public CaptureBackend {
 public:
  TimedCapture(CaptureBackend& inner, std::vector<Clock::time_point>& arrivals,
               std::vector<Clock::time_point>& blocks)
      : real(inner), io(arrivals), handed(blocks) {}

  Started start(SerialQueue& queue, CaptureHandlers handlers) override {
    auto* out = &handed;
    handlers.block = [out, block = std::move(handlers.block)](std::span<const float> samples,
                                                              std::uint32_t channels) {
      if (out->size() < out->capacity()) out->push_back(Clock::now());
      block(samples, channels);
    };
    auto* in = &io;
    handlers.arrived = [in](std::size_t) {
      if (in->size() < in->capacity()) in->push_back(Clock::now());
    };
    return real.start(queue, std::move(handlers));
  }
  void stop() override { real.stop(); }

 private:
  CaptureBackend& real;
  std::vector<Clock::time_point>& io;
  std::vector<Clock::time_point>& handed;
};

// Time on a CPU in nanoseconds (the first field of schedstat), of the whole
// process and of each thread by name.
struct CpuTimes {
  double process = 0;
  std::map<std::string, double> threads;
};

CpuTimes cpu_times() {
  CpuTimes times;
  const bench::Threads threads = bench::threads_of(getpid());
  for (const auto& [tid, ns] : threads.ns) {
    times.threads[threads.names.at(tid)] += ns;
    times.process += ns;
  }
  return times;
}

bench::Spread spread_ms(const std::vector<Clock::time_point>& at) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < at.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
  }
  return bench::spread_of(std::move(gaps));
}

int run(double seconds) {
  std::vector<Clock::time_point> cycles;
  cycles.reserve(static_cast<std::size_t>(seconds * 1000) + 4096);
  std::vector<Clock::time_point> blocks;
  blocks.reserve(static_cast<std::size_t>(seconds * 1000) + 4096);
  std::vector<Clock::time_point> frames;
  frames.reserve(static_cast<std::size_t>(seconds * 100) + 1024);
  double rate = 0;

  std::unique_ptr<CaptureBackend> system = make_pulse_capture();
  TimedCapture timed(*system, cycles, blocks);
  {
    Tap tap(timed);
    const Clock::time_point begun = Clock::now();
    std::optional<CaptureError> error;  // written before wait() returns, read after
    tap.start(
        [&](SpectrumFrame&&, double r) {
          rate = r;
          if (frames.size() < frames.capacity()) frames.push_back(Clock::now());
        },
        [&](const CaptureError& e) {
          if (!error) error = e;
        });
    tap.wait();
    if (error) {
      std::fprintf(stderr, "capture did not start: %s\n", error->message.c_str());
      return 1;
    }
    const double start_ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();

    // The figures begin with the first frame: a null output may sit on its
    // first two seconds before the stream flows.
    for (int i = 0; i < 1000 && frames.empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Clock::time_point from = Clock::now();
    const CpuTimes before = cpu_times();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const CpuTimes after = cpu_times();
    const Clock::time_point to = Clock::now();
    tap.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the queue finishes what it holds

    const auto within = [&](const std::vector<Clock::time_point>& all) {
      std::vector<Clock::time_point> kept;
      for (const auto& t : all) {
        if (t >= from && t <= to) kept.push_back(t);
      }
      return kept;
    };
    const std::vector<Clock::time_point> io = within(cycles);
    const std::vector<Clock::time_point> fr = within(frames);
    const std::vector<Clock::time_point> bl = within(blocks);
    const double wall = std::chrono::duration<double>(to - from).count();
    const auto percent = [&](double ns) { return 100.0 * ns / 1e9 / wall; };

    const bench::Spread io_spread = spread_ms(io);
    const bench::Spread frame_spread = spread_ms(fr);
    const bench::Spread block_spread = spread_ms(bl);
    std::printf("capture over %.1f s at %.1f Hz (start took %.1f ms)\n", wall, rate, start_ms);
    std::printf(
        "io interval ms:       p50 %.2f  p95 %.2f  max %.2f  mean %.2f  gaps over 30 ms: %zu  (%zu calls)\n",
        io_spread.p50, io_spread.p95, io_spread.max, io_spread.mean, io_spread.over_30ms, io.size());
    std::printf("handed to the queue:  p50 %.2f  p95 %.2f  max %.2f  mean %.2f  (%zu blocks)\n",
                block_spread.p50, block_spread.p95, block_spread.max, block_spread.mean, bl.size());
    std::printf(
        "frame interval ms:    p50 %.2f  p95 %.2f  max %.2f  mean %.2f  (%zu frames, %.3f/s, ideal %.3f/s)\n",
        frame_spread.p50, frame_spread.p95, frame_spread.max, frame_spread.mean, fr.size(),
        static_cast<double>(fr.size()) / wall, rate / 1024);
    std::printf("cpu, %% of one core: process %.3f", percent(after.process - before.process));
    for (const auto& [name, ticks] : after.threads) {
      const auto was = before.threads.find(name);
      std::printf("  %s %.2f", name.c_str(),
                  percent(ticks - (was == before.threads.end() ? 0 : was->second)));
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace glowbeat

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
    return 2;
  }
  return glowbeat::run(seconds);
}
