#pragma once

#include <memory>

#include "capture/capture_backend.h"

namespace glowbeat {

// The capture backend over the PulseAudio client library, which reaches a
// PulseAudio server or PipeWire's PulseAudio server alike: one connection
// with its own event thread and a record stream on the default output's
// monitor, in 32-bit float stereo at the monitor's rate.
std::unique_ptr<CaptureBackend> make_pulse_capture();

}  // namespace glowbeat
