#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/frame.h"
#include "capture/capture_backend.h"

namespace glowbeat {

class SerialQueue;

// A capture whose rate is not a positive number gives this domain, code 1;
// a failing backend gives its own error.
inline constexpr const char* kFormatErrorDomain = "Audio";

// Called on the tap's own queue, once per frame and in order, with the
// capture's sample rate in Hz. Frames may still arrive after stop() returns.
using FrameCallback = std::function<void(SpectrumFrame&& frame, double rate)>;

// Captures the system's output mix into spectrum frames. start and stop are
// for the main thread only; the backend must outlive the Tap.
// Destroying a Tap releases whatever a capture still holds, as stop() does.
class Tap {
 public:
  explicit Tap(CaptureBackend& backend);
  ~Tap();
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Ends any capture first; on failure leaves held whatever it made, for the
  // next stop() to release.
  [[nodiscard]] std::optional<CaptureError> start(FrameCallback callback);
  void stop();

 private:
  CaptureBackend& audio;
  bool held = false;  // a start has run since the last stop
  std::unique_ptr<SerialQueue> queue;
};

}  // namespace glowbeat
