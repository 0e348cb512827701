#include "capture/tap.h"

#include <cmath>
#include <memory>
#include <utility>

#include "analysis/analyzer.h"
#include "capture/serial_queue.h"

namespace glowbeat {
namespace {

constexpr const char* kQueueName = "glowbeat.signal";

// What the capture's handlers share on the queue: the analyzer of the output
// being read, its rate, and where the frames go. Only the queue touches it.
struct Signal {
  explicit Signal(FrameCallback callback) : callback(std::move(callback)) {}
  std::unique_ptr<Analyzer> analyzer;
  double rate = 0;
  FrameCallback callback;
};

// Feeds the first channel into the analyzer, sample by sample. Everything the
// handlers need is captured here, never the Tap: they may still run after
// the Tap has moved on to another capture.
CaptureHandlers make_handlers(FrameCallback callback) {
  auto signal = std::make_shared<Signal>(std::move(callback));
  return CaptureHandlers{
      .rate =
          [signal](double rate) {
            // Another output, or the first: its audio starts an empty window.
            signal->analyzer = std::make_unique<Analyzer>();
            signal->rate = rate;
          },
      .block =
          [signal](std::span<const float> samples, std::uint32_t channels) {
            if (!signal->analyzer) return;
            const std::size_t step = channels > 1 ? channels : 1;
            for (std::size_t i = 0; i < samples.size(); i += step) {
              if (auto frame = signal->analyzer->push(samples[i]))
                signal->callback(std::move(*frame), signal->rate);
            }
          },
      .lost = [](const CaptureError&) {},
  };
}

}  // namespace

Tap::Tap(CaptureBackend& backend) : audio(backend), queue(std::make_unique<SerialQueue>(kQueueName)) {}

// The backend posts to `queue`; a Tap that went away while running would
// leave it posting to freed memory, so whatever is still held goes first.
Tap::~Tap() { stop(); }

std::optional<CaptureError> Tap::start(FrameCallback callback) {
  stop();
  held = true;
  const Started started = audio.start(*queue, make_handlers(std::move(callback)));
  if (started.error) return started.error;
  if (!(started.rate > 0) || !std::isfinite(started.rate)) return CaptureError{kFormatErrorDomain, 1};
  return std::nullopt;
}

void Tap::stop() {
  if (!held) return;
  audio.stop();
  held = false;
}

}  // namespace glowbeat
