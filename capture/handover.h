#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "capture/block_gathering.h"
#include "capture/capture_backend.h"

namespace glowbeat {

class SerialQueue;

// The way from one running capture to its owner's handlers, the same for
// every backend. The backend's audio side gathers samples here into blocks,
// which go to the queue with the rate they are at before them; the
// backend's events end the capture here, once, with its loss. Nothing is
// handed over after the loss, and work still on its way when the capture
// stops calls no handler.
//
// restart, gather, flush and arrived come from the one thread that reads
// the audio (or under the one lock it is read under); lose from any of the
// backend's threads. A backend makes one for each start and destroys it in
// stop once its own threads have ended: the destruction waits until the
// queue has passed all that was handed over, after which no handler runs.
class Handover {
 public:
  Handover(SerialQueue& queue, CaptureHandlers handlers);
  ~Handover();
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

  // The owner's hop (CaptureHandlers::hop).
  std::size_t hop() const { return handlers.hop; }

  // The audio that follows is at `rate` Hz with `channels` channels: another
  // output's, or the first. At another rate or layout, what gathered before
  // goes over first, as the audio it is; then the rate, and the audio is
  // counted afresh. At the same rate and layout the audio simply goes on,
  // blocks and all. With no hop, a block is due once `least` frames have
  // gathered.
  void restart(double rate, std::uint32_t channels, std::size_t least);
  // Copies `count` samples off the server's buffer, undoing the output's
  // volume; returns whether a block is due, which flush() then hands over.
  bool gather(const float* samples, std::size_t count);

  // The output's volume as the audio read carries it: `factor` is the
  // linear gain the server applied before the monitor (1 where the monitor
  // comes before the volume). What is gathered from here on, or from
  // `after` frames on, is divided by it, so the owner sees the level of what
  // is played, whatever the knob. A muted output, or one at no volume, has
  // nothing to undo: its silence goes over as it is, and the owner hears
  // that it is muted. From the backend's own threads; with `after`, only
  // from the thread (or under the lock) that gathers.
  void volume(double factor, bool muted, std::size_t after = 0);
  void flush();
  // For measurements: `frames` came from the server.
  void arrived(std::size_t frames) const {
    if (handlers.arrived) handlers.arrived(frames);
  }

  // The output's latency is now `seconds` (CaptureHandlers::output_latency);
  // from any of the backend's threads, in order with the blocks of the one
  // that reads the audio only as far as the queue keeps its posts' order.
  void output_latency(double seconds);

  // The capture ended by itself; `why` says how. Only the first call counts.
  void lose(std::string why);

 private:
  SerialQueue& queue;
  const CaptureHandlers handlers;
  std::atomic<bool> live{true};  // false once the capture stops

  BlockGathering gathered;  // the audio side's
  double current_rate = 0;  // the audio side's: of the audio gathering
  std::atomic<float> gain{1.0f};
  struct Pending {
    double factor;
    bool muted;
    std::size_t frames_left;
  };
  std::optional<Pending> pending;  // the gathering side's: a volume still to come
  void apply(double factor, bool muted);

  std::mutex posting;       // a block goes over whole before the loss, or not at all
  bool ended = false;       // under `posting`
  bool told_muted = false;  // under `posting`: what the owner last heard
};

}  // namespace glowbeat
