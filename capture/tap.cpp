#include "capture/tap.h"

#include <glib.h>

#include <cmath>
#include <memory>
#include <utility>

#include "analysis/analyzer.h"
#include "capture/serial_queue.h"

namespace glowbeat {
namespace {

constexpr const char* kQueueName = "glowbeat.signal";
constexpr const char* kTapName = "Glowbeat Music";
constexpr const char* kDeviceName = "Glowbeat";

std::string fresh_uuid() {
  gchar* text = g_uuid_string_random();
  std::string uuid(text);
  g_free(text);
  return uuid;
}

CaptureError status_error(Status status) {
  return CaptureError{kStatusErrorDomain, static_cast<std::int64_t>(status)};
}

// 32-bit float samples at a positive rate.
bool usable(const StreamFormat& format) {
  if (format.bits_per_channel != 32) return false;
  if ((format.format_flags & kFormatFlagIsFloat) == 0) return false;
  return format.sample_rate > 0;  // false for NaN as well
}

// Feeds the first channel of the first buffer, in place, into the capture's
// analyzer. Everything it needs is captured here, never the Tap: the block
// may still run after the Tap has moved on to another capture.
IoBlock make_io_block(std::shared_ptr<Analyzer> analyzer, FrameCallback callback, double rate) {
  return [analyzer = std::move(analyzer), callback = std::move(callback),
          rate](std::span<const AudioBuffer> input) {
    if (input.empty()) return;
    const AudioBuffer& first = input.front();
    if (first.data == nullptr) return;
    const std::uint64_t step = first.channels > 1 ? first.channels : 1;
    const std::uint64_t count = first.byte_size / sizeof(float);
    const auto* samples = static_cast<const float*>(first.data);
    for (std::uint64_t i = 0; i < count; i += step) {
      if (auto frame = analyzer->push(samples[i])) callback(std::move(*frame), rate);
    }
  };
}

}  // namespace

Tap::Tap(Capture& capture) : audio(capture), queue(std::make_unique<SerialQueue>(kQueueName)) {}

// The capture layer's registration posts to `queue`; a Tap that went away
// while running would leave it posting to freed memory, so whatever is still
// held goes first.
Tap::~Tap() { stop(); }

std::optional<CaptureError> Tap::start(FrameCallback callback) {
  stop();

  const TapDescription description{
      .name = kTapName, .is_private = true, .mute_behavior = 0, .uuid = fresh_uuid()};
  if (const Status status = audio.create_process_tap(description, tap); status != 0) {
    return status_error(status);
  }

  StreamFormat format{};
  if (const Status status = audio.read_tap_format(tap, format); status != 0) return status_error(status);
  if (!usable(format)) return CaptureError{kFormatErrorDomain, 1};
  const double rate = format.sample_rate;

  const AggregateDescription aggregate{
      .name = kDeviceName,
      .uid = fresh_uuid(),
      .is_private = true,
      .tap_autostart = true,
      .taps = {AggregateTap{.uid = description.uuid, .drift = true}},
  };
  if (const Status status = audio.create_aggregate_device(aggregate, dev); status != 0) {
    return status_error(status);
  }

  // The block is handed over whole: if the registration fails, the analyzer
  // and the callback go with it.
  IoBlock block = make_io_block(std::make_shared<Analyzer>(), std::move(callback), rate);
  if (const Status status = audio.create_io_proc(dev, *queue, std::move(block), io); status != 0) {
    return status_error(status);
  }

  if (const Status status = audio.start_device(dev, *io); status != 0) return status_error(status);
  return std::nullopt;
}

void Tap::stop() {
  if (io) {
    audio.stop_device(dev, *io);
    audio.destroy_io_proc(dev, *io);
    io.reset();
  }
  if (dev != 0) {
    audio.destroy_aggregate_device(dev);
    dev = 0;
  }
  if (tap != 0) {
    audio.destroy_process_tap(tap);
    tap = 0;
  }
}

}  // namespace glowbeat
