#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_backend.h"

namespace glowbeat::testing {

// A capture backend that plays a script instead of the audio system: it
// records every call ("start", "stop"), starts at the rate it was given, and
// fails the starts it was told to fail. Tests then drive the running
// capture: blocks, moves to another output, the capture's loss, each on the
// queue the capture was started with.
//
// The calls and the driving may come from any thread.
class ScriptedCapture final : public CaptureBackend {
 public:
  static constexpr int kAlways = -1;

  ScriptedCapture();
  ~ScriptedCapture() override;

  Started start(SerialQueue& queue, CaptureHandlers handlers) override;
  void stop() override;

  // Makes the next `times` starts (every start, with kAlways) fail with
  // `error`. A failed start holds its handlers until the stop after it.
  void fail_start(CaptureError error, int times = kAlways);
  void succeed();  // undoes fail_start()
  // The rate starts give; 48000 Hz unless set.
  void set_rate(double rate);
  // While closed, starts wait at the gate, as for a server slow to answer.
  void close_gate();
  void open_gate();
  // Keeps the gate closed from its making until open_gate() or its end, so
  // that a test that ends early never leaves a start waiting at the gate.
  class HeldStarts {
   public:
    explicit HeldStarts(ScriptedCapture& capture) : capture(capture) { capture.close_gate(); }
    ~HeldStarts() { capture.open_gate(); }
    HeldStarts(const HeldStarts&) = delete;
    HeldStarts& operator=(const HeldStarts&) = delete;

   private:
    ScriptedCapture& capture;
  };
  // Waits until `count` starts have been called since the calls were last
  // cleared, whether or not they got past the gate. False after a few seconds.
  bool wait_for_starts(std::size_t count);

  std::vector<std::string> calls() const;
  void clear_calls();
  const SerialQueue* last_queue() const;

  bool running() const;  // the last start succeeded and no stop came since
  bool held() const;     // a start came and no stop since

  // Runs the running capture's block handler with `samples` on its queue
  // and waits until the queue has run it. False when nothing runs.
  bool feed(std::span<const float> samples, std::uint32_t channels = 1);
  // The same without waiting; `samples` must stay valid until drain().
  bool feed_async(std::span<const float> samples, std::uint32_t channels = 1);
  // The capture moved to another output at `rate`; or it was lost.
  bool move(double rate);
  // The output turned muted, or back.
  bool mute(bool muted);
  // Starts that follow find the output muted, and say so after the rate.
  void start_muted(bool muted);
  bool lose(const CaptureError& error);
  // The output's latency is now `seconds` (CaptureHandlers::output_latency).
  bool tell_latency(double seconds);
  // Waits until everything fed has run and let go of what it captured.
  void drain();

 private:
  struct Capture {
    SerialQueue* queue = nullptr;
    CaptureHandlers handlers;
    std::atomic<bool> live{true};
  };

  // Posts `work` with the running capture's handlers to its queue.
  template <typename Work>
  bool post(Work work);

  mutable std::mutex lock;
  std::vector<std::string> log;
  std::optional<CaptureError> failure;
  int failures_left = 0;
  double rate = 48000.0;
  bool starts_muted = false;
  const SerialQueue* queue_seen = nullptr;
  std::shared_ptr<Capture> current;  // from a start until its stop
  bool started_well = false;
  bool gate_closed = false;
  std::condition_variable gate;  // opened, or a start arrived at it
  std::condition_variable finished;
  int outstanding = 0;  // posted work that has not run yet
};

}  // namespace glowbeat::testing
