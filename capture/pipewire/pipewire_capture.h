#pragma once

#include <memory>

#include "capture/capture_backend.h"

namespace glowbeat {

// The capture backend over PipeWire's own client library: a connection with
// its own loop thread and a capture stream on the default output's monitor
// (a sink capture, never a source), in 32-bit float stereo at the graph's
// rate. The session manager links the stream and moves it when the default
// output changes; each move starts a fresh analyzer.
//
// Fails with no_server when no PipeWire daemon takes the connection and with
// no_output when it has no audio output at all, as on a PipeWire that serves
// only video beside a PulseAudio server.
std::unique_ptr<CaptureBackend> make_pipewire_capture();

}  // namespace glowbeat
