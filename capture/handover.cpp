#include "capture/handover.h"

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
  flush();
  gathered.restart(channels, handlers.hop, least);
  std::lock_guard guard(posting);
  if (ended) return;
  queue.post([this, rate] {
    if (live.load(std::memory_order_acquire)) handlers.rate(rate);
  });
}

bool Handover::gather(const float* samples, std::size_t count) { return gathered.add(samples, count); }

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
