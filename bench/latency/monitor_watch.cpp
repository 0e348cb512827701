/*
 * Records the default output's monitor on a thread of its own and dates the start of each sound
 * that follows enough silence. The thread begins in the constructor and runs until a read fails or
 * the destructor sets the flag, which is checked between blocking reads. Onsets and the failure
 * text are shared with callers under the lock, and both getters return copies.
 */
#include "bench/latency/monitor_watch.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace glowbeat::bench {
namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// The player's silence is exact zeros and its bursts are loud: a sample
// this far above zero starts a sound, after this much silence.
constexpr float kLoud = 1e-3F;
constexpr double kSilenceMs = 300;

}  // namespace

MonitorWatch::MonitorWatch(int rate, double fragment_ms) : rate(rate), fragment_ms(fragment_ms) {
  reader = std::thread([this] { read(); });
}

MonitorWatch::~MonitorWatch() {
  stopping = true;
  if (reader.joinable()) reader.join();
}

std::string MonitorWatch::failure() {
  std::lock_guard guard(lock);
  return problem;
}

std::vector<double> MonitorWatch::onsets() {
  std::lock_guard guard(lock);
  return found;
}

void MonitorWatch::read() {
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), 1};
  const auto frames = static_cast<std::size_t>(std::lround(rate * fragment_ms / 1000.0));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(frames * sizeof(float));
  int error = 0;
  std::unique_ptr<pa_simple, SimpleDeleter> stream(pa_simple_new(nullptr, "glowbeat-bench-monitor",
                                                                 PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                                                 "monitor", &format, nullptr, &attr, &error));
  if (!stream) {
    std::lock_guard guard(lock);
    problem = std::string("no record stream on the monitor: ") + pa_strerror(error);
    return;
  }
  std::vector<float> samples(frames);
  const auto silence = static_cast<std::size_t>(rate * kSilenceMs / 1000.0);
  // Counted across reads, since the silence needed is longer than a short fragment: 300 ms at
  // 48000 Hz is 14400 samples. Starting from zero means that a sound already playing when
  // recording begins is not taken for an onset.
  std::size_t quiet = 0;
  while (!stopping.load()) {
    if (pa_simple_read(stream.get(), samples.data(), samples.size() * sizeof(float), &error) < 0) {
      std::lock_guard guard(lock);
      problem = std::string("reading the monitor failed: ") + pa_strerror(error);
      return;
    }
    const double read_at = now_ms();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Noise passes near zero within a burst too, but such short runs stay far below the silence
      // needed, so they start no new onset.
      if (std::fabs(samples[i]) < kLoud) {
        ++quiet;
        continue;
      }
      if (quiet >= silence) {
        std::lock_guard guard(lock);
        // Sample i is dated back from the end of the read: with 480 samples at 48000 Hz and i =
        // 120, 360 samples remain, so the onset lies 7.5 ms before read_at.
        found.push_back(read_at - static_cast<double>(samples.size() - i) * 1000.0 / rate);
      }
      quiet = 0;
    }
  }
}

}  // namespace glowbeat::bench
