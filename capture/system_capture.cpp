#include "capture/system_capture.h"

#include "capture/pulse_capture.h"

namespace glowbeat {

std::unique_ptr<CaptureBackend> make_system_capture() { return make_pulse_capture(); }

}  // namespace glowbeat
