/*
 * Plays noise bursts between stretches of silence from a thread of its own and records when each
 * should be heard. The constructor makes the noise before it starts the thread, and the noise does
 * not change after that, so it is read without the lock. The burst times and the failure text are
 * shared with callers and go through the lock. Destruction sets a flag that the thread checks
 * between writes, then waits for it.
 */
#include "bench/latency/burst_player.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace glowbeat::bench {
namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};

}  // namespace

BurstPlayer::BurstPlayer(Options options) : options(options) {
  std::mt19937 random(20);
  std::normal_distribution<float> gauss(0.0F, 0.25F);
  noise.resize(static_cast<std::size_t>(options.rate * options.burst_ms / 1000.0));
  // The fixed seed repeats the same noise in every run; the clamp cuts only peaks beyond four
  // standard deviations.
  for (float& x : noise) x = std::clamp(gauss(random), -1.0F, 1.0F);
  player = std::thread([this] { play(); });
}

BurstPlayer::~BurstPlayer() {
  stopping = true;
  if (player.joinable()) player.join();
}

std::string BurstPlayer::failure() {
  std::lock_guard guard(lock);
  return problem;
}

std::vector<BurstPlayer::Burst> BurstPlayer::bursts() {
  std::lock_guard guard(lock);
  return heard;
}

void BurstPlayer::play() {
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(options.rate), 2};
  const auto bytes = [&](double ms) {
    // Eight bytes make a frame: two channels of four-byte floats. At 48000 Hz, 10 ms is 480 frames
    // or 3840 bytes.
    return static_cast<std::uint32_t>(std::lround(options.rate * ms / 1000.0)) * 8;
  };
  pa_buffer_attr attr{};
  // The value -1 leaves a field to the server's default.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = bytes(options.buffer_ms);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = bytes(options.buffer_ms / 4);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  std::unique_ptr<pa_simple, SimpleDeleter> stream(pa_simple_new(nullptr, "glowbeat-bench-bursts",
                                                                 PA_STREAM_PLAYBACK, nullptr, "bursts",
                                                                 &format, nullptr, &attr, &error));
  if (!stream) {
    std::lock_guard guard(lock);
    problem = std::string("no playback stream: ") + pa_strerror(error);
    return;
  }
  // Writes go in quarters of the buffer, so that a burst starts on a write
  // and the latency asked just before it dates its first sample.
  const std::size_t chunk = bytes(options.buffer_ms / 4) / 8;
  std::vector<float> out(chunk * 2);
  std::mt19937 random(6);
  // Varies the gap by up to about a hop, so that bursts fall at different places on the hop's
  // grid. With chunks of 120 frames this gives 0 to 9 chunks, at most 1080 frames.
  std::uniform_int_distribution<std::size_t> jitter(0, 1024 / chunk + 1);
  const auto gap_chunks = [&] {
    return static_cast<std::size_t>(options.every_ms / 1000.0 * options.rate) / chunk + jitter(random);
  };
  std::size_t silent_left = gap_chunks();
  std::size_t at = noise.size();  // in the burst; its end means silence
  while (!stopping.load()) {
    if (at >= noise.size() && silent_left == 0) {
      at = 0;
      silent_left = gap_chunks();
      // Latency and clock are read together, before the lock is taken and before the burst's first
      // chunk is written, so that waiting for the lock cannot shift the recorded time.
      const pa_usec_t latency = pa_simple_get_latency(stream.get(), &error);
      const double now = now_ms();
      std::lock_guard guard(lock);
      heard.push_back({now + static_cast<double>(latency) / 1000.0, static_cast<double>(latency) / 1000.0});
    }
    for (std::size_t i = 0; i < chunk; ++i) {
      // A burst that ends inside a chunk is followed by zeros for the rest of it.
      const float x = at < noise.size() ? noise[at++] : 0.0F;
      out[2 * i] = x;
      out[2 * i + 1] = x;
    }
    if (at >= noise.size() && silent_left > 0) --silent_left;
    if (pa_simple_write(stream.get(), out.data(), out.size() * sizeof(float), &error) < 0) {
      std::lock_guard guard(lock);
      problem = std::string("playback failed: ") + pa_strerror(error);
      return;
    }
  }
  // Lets audio already written play out before the stream is freed, so destruction may wait for
  // it.
  pa_simple_drain(stream.get(), &error);
}

}  // namespace glowbeat::bench
