#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace glowbeat {

class SerialQueue;

// What kind of failure ended a start, or a running capture by itself. Each
// backend maps its own library's errors to these; docs/protocol.md says what
// the page makes of each.
enum class CaptureFailure {
  no_output,  // the server has no output to capture from
  no_server,  // no audio server runs
  timed_out,  // the server does not answer
  lost,       // the running capture was lost: the server or the output went
  other,      // anything else, told apart by its code
};

// Why a capture could not start, or why a running one ended by itself.
struct CaptureError {
  CaptureError(CaptureFailure kind = CaptureFailure::other, std::int64_t code = 0, std::string message = "")
      : kind(kind), code(code), message(std::move(message)) {}

  CaptureFailure kind;
  // With `other`, the failing library's own number for the failure (a
  // libpulse error code, say); 0 with every other kind.
  std::int64_t code;
  // What failed, in words, for whoever reads a log or a test's report.
  std::string message;
  bool operator==(const CaptureError&) const = default;
};

// What a running capture tells its owner. Each handler but `arrived` runs
// on the queue given to start, one call at a time, in the order the audio
// came; none runs once stop() has returned.
struct CaptureHandlers {
  // The rate in Hz of the blocks that follow: before the first block, and
  // again whenever the capture moves to an output at another rate. A move
  // at the same rate is no more than the audio that follows, so that the
  // owner goes on as it was, with no window to fill afresh.
  std::function<void(double rate)> rate;
  // Interleaved 32-bit float samples, `channels` to a frame, valid for the
  // call only.
  std::function<void(std::span<const float> samples, std::uint32_t channels)> block;
  // The capture ended by itself (the server went away, or the output did
  // with no other to follow): nothing follows it. At most once a start.
  std::function<void(const CaptureError& error)> lost;
  // May be empty. Whether the output captured is muted (or at no volume),
  // so that the silence that comes is the knob's, not the content's: told
  // before the blocks it applies to, and again at each change.
  std::function<void(bool muted)> muted = nullptr;

  // The owner makes something of every `hop` frames, counted from each rate
  // call; 0 when it takes blocks as they come. With a hop a backend may
  // gather until the frames since the rate call reach its next multiple,
  // which hands the owner each hop as early as block by block would, while
  // the queue wakes once a hop.
  std::size_t hop = 0;
  // For measurements, may be empty: runs on the backend's own audio thread
  // each time audio comes from the server, with its frame count, before it
  // is gathered into a block. It must return at once.
  std::function<void(std::size_t frames)> arrived = nullptr;
  // May be empty; on the queue like `block`: the audio that follows is heard
  // `seconds` after the capture gets it, by the output's latency as the
  // server reports it (the device's, and any offset the user set for it).
  // Before the first block once the backend knows it, again on a change.
  std::function<void(double seconds)> output_latency = nullptr;
};

// What start gives: the capture's rate in Hz, or why there is none.
struct Started {
  double rate = 0;
  std::optional<CaptureError> error;
};

// A way to capture the system's output mix: the monitor of the default
// output, following the default as it changes, never a microphone. One
// capture at a time; start and stop come from one thread at a time, never
// the queue's. Both may wait for the server, so never call them on the
// window's thread.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // Starts capturing and returns once the capture runs or has failed. Every
  // start is followed by a stop, whatever it gave; a failed start may hold
  // what it made until then.
  virtual Started start(SerialQueue& queue, CaptureHandlers handlers) = 0;
  // Releases everything the last start made, the handlers included; does
  // nothing when nothing is held.
  virtual void stop() = 0;
};

}  // namespace glowbeat
