#pragma once

#include <memory>

#include "capture/capture_backend.h"

namespace glowbeat {

// The capture backend over PipeWire's own client library: a connection with
// its own loop thread and a capture stream on the default output's monitor
// (a sink capture, never a source), in 32-bit float stereo at the graph's
// rate. It follows the default output itself: at a change it opens a stream
// aimed at the new default, reads on from the old one until the new one
// gives audio, and then lets the old one go, so that frames keep coming
// through a change (and a storm of them, where the newest default wins). A
// move to an output at the same rate goes on with the same window.
//
// Fails with no_server when no PipeWire daemon takes the connection and with
// no_output when it has no audio output at all, as on a PipeWire that serves
// only video beside a PulseAudio server.
std::unique_ptr<CaptureBackend> make_pipewire_capture();

}  // namespace glowbeat
