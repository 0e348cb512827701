#pragma once

#include <memory>

#include "capture/capture_backend.h"

namespace glowbeat {

// Names the backend every start uses, "pipewire" or "pulse"; unset, or any
// other value, lets each start choose: PipeWire's own library where a
// PipeWire daemon has outputs, libpulse otherwise.
inline constexpr const char* kCaptureBackendVariable = "GLOWBEAT_CAPTURE";

// The backend that captures this machine's output mix.
std::unique_ptr<CaptureBackend> make_system_capture();

}  // namespace glowbeat
