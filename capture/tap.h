#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/frame.h"
#include "capture/capture_backend.h"

namespace glowbeat {

// The code of the `other` failure that a start gives whose rate is not a
// positive number; a failing backend gives its own error.
inline constexpr std::int64_t kUnusableRateCode = 1;

// Called on the tap's own queue, once per frame and in order, with the
// capture's sample rate in Hz. Frames may still arrive after stop() returns.
using FrameCallback = std::function<void(SpectrumFrame&& frame, double rate)>;

// Called on the tap's own queue with how long after the capture hears its
// audio the listener does (the output's latency, in seconds): before the
// first frame once the backend knows it, and again when it changes. Frames
// that follow a call are heard that much later than they are captured.
using LatencyCallback = std::function<void(double seconds)>;

// Called on one of the tap's threads when the capture asked for could not
// start, or when the running capture was lost. At most once a start, plus
// once for each loss of the capture while it runs.
using ErrorCallback = std::function<void(const CaptureError& error)>;

// Called on the tap's own queue, in order with the frames, when the output
// captured turns muted (or to no volume) and when it turns back: the frames
// between are the knob's silence, not the content's. Nothing is said of an
// output that is not muted when the capture starts.
using MutedCallback = std::function<void(bool muted)>;

// How long a lost capture waits before each attempt to start again.
inline constexpr std::chrono::milliseconds kResumeInterval{500};

// Captures the system's output mix into spectrum frames. start and stop only
// record what is wanted and return at once: the backend is started and
// released on the tap's control thread, since either may wait seconds for a
// server. Commands that come while a start is under way join it, the latest
// deciding what becomes of it, so a flood of starts costs one start of the
// backend. A lost capture is started again, as often as needed, until the
// next command. The backend must outlive the Tap; destroying a Tap releases
// whatever a capture still holds.
class Tap {
 public:
  explicit Tap(CaptureBackend& backend);
  ~Tap();
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Asks for a capture, with a fresh analyzer, whose frames go to `frames`,
  // the output's latency to `latency` and its muting to `muted` (either may
  // be empty) and whose failures go to `errors`; ends any capture first. The
  // frames show the level of what is played, whatever the output's volume.
  void start(FrameCallback frames, ErrorCallback errors, LatencyCallback latency = nullptr,
             MutedCallback muted = nullptr);
  void stop();
  // Blocks until every command given so far has been carried out and its
  // failure, if any, reported.
  void wait();
  // The same for at most `limit`: whether it came to that. A start waiting
  // on a server that does not answer may hold the tap for seconds.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  struct Control;
  std::unique_ptr<Control> control;
};

}  // namespace glowbeat
