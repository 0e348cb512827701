#include "capture/handover.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "capture/serial_queue.h"

namespace glowbeat {

Handover::Handover(SerialQueue& queue, CaptureHandlers handlers)
    : queue(queue), handlers(std::move(handlers)) {
  gathered.restart(1, 0, 0);
}

// Work already queued finds the capture gone; once the queue has passed it,
// no handler can run any more, and they go with this.
Handover::~Handover() {
  live.store(false, std::memory_order_release);
  queue.drain();
}

void Handover::restart(double rate, std::uint32_t channels, std::size_t least) {
  const std::uint32_t layout = channels > 0 ? channels : 1;
  if (rate == current_rate && layout == gathered.channels()) {
    gathered.expect(least);
    return;
  }
  flush();
  current_rate = rate;
  gathered.restart(layout, handlers.hop, least);
  std::lock_guard guard(posting);
  if (ended) return;
  queue.post([this, rate] {
    if (live.load(std::memory_order_acquire)) handlers.rate(rate);
  });
}

bool Handover::gather(const float* samples, std::size_t count) {
  if (pending) {
    // The new volume starts inside this read: what comes before it keeps
    // the gain it had.
    const std::size_t layout = gathered.channels();
    const std::size_t before = std::min(count, pending->frames_left * layout);
    pending->frames_left -= before / layout;
    if (pending->frames_left > 0) return gathered.add(samples, count, gain.load(std::memory_order_relaxed));
    const bool due = gathered.add(samples, before, gain.load(std::memory_order_relaxed));
    const Pending now = *std::exchange(pending, std::nullopt);
    apply(now.factor, now.muted);
    return gathered.add(samples + before, count - before, gain.load(std::memory_order_relaxed)) || due;
  }
  return gathered.add(samples, count, gain.load(std::memory_order_relaxed));
}

void Handover::volume(double factor, bool muted, std::size_t after) {
  if (after > 0) {
    pending = Pending{factor, muted, after};
    return;
  }
  // Only a backend that gathers on this thread leaves a volume to come, so
  // others never write what their audio thread reads.
  if (pending) pending.reset();
  apply(factor, muted);
}

void Handover::apply(double factor, bool muted) {
  // Nothing to divide by: the silence stays silence, and is said to be the
  // knob's.
  const bool silent = muted || !(factor > 0) || !std::isfinite(factor);
  gain.store(silent ? 1.0f : static_cast<float>(1.0 / factor), std::memory_order_relaxed);
  std::lock_guard guard(posting);
  if (ended || silent == told_muted) return;
  told_muted = silent;
  queue.post([this, silent] {
    if (live.load(std::memory_order_acquire) && handlers.muted) handlers.muted(silent);
  });
}

void Handover::flush() {
  if (gathered.empty()) return;
  const std::uint32_t channels = gathered.channels();
  std::vector<float> samples = gathered.take();
  std::lock_guard guard(posting);
  if (ended) return;
  queue.post([this, samples = std::move(samples), channels] {
    if (live.load(std::memory_order_acquire)) handlers.block(samples, channels);
  });
}

void Handover::output_latency(double seconds) {
  if (!handlers.output_latency) return;
  std::lock_guard guard(posting);
  if (ended) return;
  queue.post([this, seconds] {
    if (live.load(std::memory_order_acquire)) handlers.output_latency(seconds);
  });
}

void Handover::lose(std::string why) {
  std::lock_guard guard(posting);
  if (ended) return;
  ended = true;
  queue.post([this, error = CaptureError{CaptureFailure::lost, 0, std::move(why)}] {
    if (live.load(std::memory_order_acquire) && handlers.lost) handlers.lost(error);
  });
}

}  // namespace glowbeat
