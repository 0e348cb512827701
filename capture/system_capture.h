#pragma once

#include <memory>

#include "capture/capture_backend.h"

namespace glowbeat {

// The backend that captures this machine's output mix.
std::unique_ptr<CaptureBackend> make_system_capture();

}  // namespace glowbeat
