/*
 * Stands in for an audio backend in tests, driven by explicit calls. Starting stores the handlers
 * in a shared capture record and posts the first rate report to the caller's queue; later events
 * go through one posting helper to that same queue. One mutex guards the script and the call log,
 * while handlers run outside it. Each posted piece of work is counted until it has run, and
 * draining waits for that count to reach zero.
 */
#include "tests/support/scripted_capture.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "capture/serial_queue.h"

namespace glowbeat::testing {

ScriptedCapture::ScriptedCapture() = default;

// Work still queued reports back to this object when it has run.
ScriptedCapture::~ScriptedCapture() { drain(); }

Started ScriptedCapture::start(SerialQueue& queue, CaptureHandlers handlers) {
  std::unique_lock guard(lock);
  log.emplace_back("start");
  // Wakes wait_for_starts(), which shares this condition variable, so a test can see the start
  // while it is still held at the gate.
  gate.notify_all();
  gate.wait(guard, [&] { return !gate_closed; });
  queue_seen = &queue;
  auto capture = std::make_shared<Capture>();
  capture->queue = &queue;
  capture->handlers = std::move(handlers);
  // Set before the failure check, so after a failed start held() is true and running() is false.
  current = capture;
  if (failure && failures_left != 0) {
    const CaptureError error = *failure;
    // With fail_start(error, 2), the first start leaves 1, the second leaves 0 and clears the
    // failure, and the third succeeds. kAlways is never counted down.
    if (failures_left != kAlways && --failures_left == 0) failure.reset();
    started_well = false;
    return {0, error};
  }
  started_well = true;
  // Copied under the lock, so a later set_rate() or start_muted() does not change what this start
  // reports.
  const double given = rate;
  const bool muted = starts_muted;
  ++outstanding;
  queue.post([this, capture, given, muted] {
    if (capture->live.load()) {
      capture->handlers.rate(given);
      if (muted && capture->handlers.muted) capture->handlers.muted(true);
    }
    {
      std::lock_guard inner(lock);
      --outstanding;
    }
    finished.notify_all();
  });
  return {given, std::nullopt};
}

void ScriptedCapture::stop() {
  std::shared_ptr<Capture> stopped;
  {
    std::lock_guard guard(lock);
    log.emplace_back("stop");
    stopped = std::move(current);
    started_well = false;
  }
  if (!stopped) return;
  // As a real backend: once stop returns, no handler runs any more.
  stopped->live.store(false);
  // The lock is already released here, because queued work takes it to lower the outstanding
  // count.
  stopped->queue->drain();
}

void ScriptedCapture::fail_start(CaptureError error, int times) {
  std::lock_guard guard(lock);
  failure = std::move(error);
  failures_left = times;
}

void ScriptedCapture::succeed() {
  std::lock_guard guard(lock);
  failure.reset();
}

void ScriptedCapture::set_rate(double r) {
  std::lock_guard guard(lock);
  rate = r;
}

void ScriptedCapture::close_gate() {
  std::lock_guard guard(lock);
  gate_closed = true;
}

void ScriptedCapture::open_gate() {
  {
    std::lock_guard guard(lock);
    gate_closed = false;
  }
  gate.notify_all();
}

bool ScriptedCapture::wait_for_starts(std::size_t count) {
  std::unique_lock guard(lock);
  return gate.wait_for(guard, std::chrono::seconds(10), [&] {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), "start")) >= count;
  });
}

std::vector<std::string> ScriptedCapture::calls() const {
  std::lock_guard guard(lock);
  return log;
}

void ScriptedCapture::clear_calls() {
  std::lock_guard guard(lock);
  log.clear();
}

const SerialQueue* ScriptedCapture::last_queue() const {
  std::lock_guard guard(lock);
  return queue_seen;
}

bool ScriptedCapture::running() const {
  std::lock_guard guard(lock);
  return current && started_well;
}

bool ScriptedCapture::held() const {
  std::lock_guard guard(lock);
  return current != nullptr;
}

template <typename Work>
bool ScriptedCapture::post(Work work) {
  std::shared_ptr<Capture> capture;
  {
    std::lock_guard guard(lock);
    if (!current || !started_well) return false;
    capture = current;
    // Counted in the same locked section as the check, before posting, so a drain() that follows
    // cannot miss this work. Work that finds its capture stopped skips the handler but is still
    // counted down.
    ++outstanding;
  }
  capture->queue->post([this, capture = std::move(capture), work = std::move(work)]() mutable {
    if (capture->live.load()) work(capture->handlers);
    // Let go of the handlers before reporting the run, so that a drained
    // test sees what they captured released once the capture has stopped.
    capture.reset();
    {
      std::lock_guard guard(lock);
      --outstanding;
    }
    finished.notify_all();
  });
  return true;
}

bool ScriptedCapture::feed_async(std::span<const float> samples, std::uint32_t channels) {
  return post([samples, channels](CaptureHandlers& handlers) { handlers.block(samples, channels); });
}

bool ScriptedCapture::feed(std::span<const float> samples, std::uint32_t channels) {
  if (!feed_async(samples, channels)) return false;
  drain();
  return true;
}

bool ScriptedCapture::move(double to) {
  return post([to](CaptureHandlers& handlers) { handlers.rate(to); });
}

bool ScriptedCapture::mute(bool muted) {
  return post([muted](CaptureHandlers& handlers) {
    if (handlers.muted) handlers.muted(muted);
  });
}

void ScriptedCapture::start_muted(bool muted) {
  std::lock_guard guard(lock);
  starts_muted = muted;
}

bool ScriptedCapture::lose(const CaptureError& error) {
  // The error is copied because the handler runs later. Losing the capture leaves it current, so
  // running() stays true until stop().
  return post([error](CaptureHandlers& handlers) { handlers.lost(error); });
}

bool ScriptedCapture::tell_latency(double seconds) {
  return post([seconds](CaptureHandlers& handlers) {
    if (handlers.output_latency) handlers.output_latency(seconds);
  });
}

// Waits for all outstanding work, not just the latest. A handler must not call this or feed(): its
// own work is still counted, so the wait would never end.
void ScriptedCapture::drain() {
  std::unique_lock guard(lock);
  finished.wait(guard, [&] { return outstanding == 0; });
}

}  // namespace glowbeat::testing
