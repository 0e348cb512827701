#include "capture/system_capture.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "capture/pipewire/pipewire_capture.h"
#include "capture/pulse/pulse_capture.h"

namespace glowbeat {
namespace {

enum class Choice { kEither, kPipeWire, kPulse };

Choice chosen() {
  const char* value = std::getenv(kCaptureBackendVariable);
  const std::string_view name = value != nullptr ? value : "";
  if (name == "pipewire") return Choice::kPipeWire;
  if (name == "pulse") return Choice::kPulse;
  return Choice::kEither;
}

// PipeWire natively where a PipeWire daemon serves the outputs, libpulse
// otherwise: a PulseAudio server, or PipeWire's PulseAudio server whose
// daemon the native path could not use. Chosen again at every start, since
// the user may have switched servers in between.
class SystemCapture final : public CaptureBackend {
 public:
  ~SystemCapture() override { stop(); }

  Started start(SerialQueue& queue, CaptureHandlers handlers) override {
    stop();
    const Choice choice = chosen();
    if (choice == Choice::kPulse) return run(*pulse, queue, std::move(handlers));

    CaptureHandlers spare = choice == Choice::kEither ? handlers : CaptureHandlers{};
    Started native = run(*pipewire, queue, std::move(handlers));
    if (choice == Choice::kPipeWire || !native.error) return native;
    // A daemon that took the connection and then did not answer stays the
    // answer: its PulseAudio server would only wait on it too.
    const CaptureFailure kind = native.error->kind;
    if (kind != CaptureFailure::no_server && kind != CaptureFailure::no_output) return native;
    stop();

    Started fallback = run(*pulse, queue, std::move(spare));
    // A PipeWire with no outputs and no PulseAudio server: that there is no
    // output says more than that there is no server.
    if (fallback.error && fallback.error->kind == CaptureFailure::no_server &&
        kind == CaptureFailure::no_output) {
      fallback.error = native.error;
    }
    return fallback;
  }

  void stop() override {
    if (active != nullptr) active->stop();
    active = nullptr;
  }

 private:
  Started run(CaptureBackend& backend, SerialQueue& queue, CaptureHandlers handlers) {
    active = &backend;
    return backend.start(queue, std::move(handlers));
  }

  std::unique_ptr<CaptureBackend> pipewire = make_pipewire_capture();
  std::unique_ptr<CaptureBackend> pulse = make_pulse_capture();
  CaptureBackend* active = nullptr;  // the one the last start used
};

}  // namespace

std::unique_ptr<CaptureBackend> make_system_capture() { return std::make_unique<SystemCapture>(); }

}  // namespace glowbeat
