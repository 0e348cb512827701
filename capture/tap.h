#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/frame.h"
#include "capture/capture.h"

namespace glowbeat {

class SerialQueue;

// Why a capture could not start: domain kStatusErrorDomain with the failing audio
// call's status, or domain "Audio" with code 1 when the output's format is not
// 32-bit float at a positive rate.
inline constexpr const char* kStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* kFormatErrorDomain = "Audio";

struct CaptureError {
  std::string domain;
  std::int64_t code = 0;
};

// Called on the tap's own queue, once per frame and in order, with the
// capture's sample rate in Hz. Frames may still arrive after stop() returns.
using FrameCallback = std::function<void(SpectrumFrame&& frame, double rate)>;

// Captures the system's output mix into spectrum frames. start and stop are
// for the main thread only; the capture layer must outlive the Tap.
// Destroying a Tap releases whatever a capture still holds, as stop() does.
class Tap {
 public:
  explicit Tap(Capture& capture);
  ~Tap();
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Ends any capture first; on failure leaves held whatever it made, for the
  // next stop() to release.
  [[nodiscard]] std::optional<CaptureError> start(FrameCallback callback);
  void stop();

 private:
  Capture& audio;
  AudioObjectId tap = 0;
  AudioObjectId dev = 0;
  std::optional<IoProcId> io;
  std::unique_ptr<SerialQueue> queue;
};

}  // namespace glowbeat
