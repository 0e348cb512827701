#pragma once

#include <memory>

#include "capture/capture.h"

namespace glowbeat {

// The capture layer over the PulseAudio client library, which reaches a
// PulseAudio server or PipeWire's PulseAudio server alike. The tap is a
// connection to the server aimed at the default output's monitor; the
// aggregate device is a record stream on that monitor.
std::unique_ptr<Capture> make_system_capture();

}  // namespace glowbeat
