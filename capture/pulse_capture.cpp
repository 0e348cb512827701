#include "capture/pulse_capture.h"

#include <pulse/def.h>

namespace glowbeat {
namespace {

// Interim: reports every operation as not implemented until the stream code lands.
class PulseCapture final : public Capture {
 public:
  Status create_process_tap(const TapDescription&, AudioObjectId&) override { return PA_ERR_NOTIMPLEMENTED; }
  Status read_tap_format(AudioObjectId, StreamFormat&) override { return PA_ERR_NOTIMPLEMENTED; }
  Status create_aggregate_device(const AggregateDescription&, AudioObjectId&) override {
    return PA_ERR_NOTIMPLEMENTED;
  }
  Status create_io_proc(AudioObjectId, SerialQueue&, IoBlock, std::optional<IoProcId>&) override {
    return PA_ERR_NOTIMPLEMENTED;
  }
  Status start_device(AudioObjectId, IoProcId) override { return PA_ERR_NOTIMPLEMENTED; }
  Status stop_device(AudioObjectId, IoProcId) override { return 0; }
  Status destroy_io_proc(AudioObjectId, IoProcId) override { return 0; }
  Status destroy_aggregate_device(AudioObjectId) override { return 0; }
  Status destroy_process_tap(AudioObjectId) override { return 0; }
};

}  // namespace

std::unique_ptr<Capture> make_system_capture() { return std::make_unique<PulseCapture>(); }

}  // namespace glowbeat
