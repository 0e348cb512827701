#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "capture/tap.h"

namespace glowbeat {

// How a test's report shows a capture error.
inline void PrintTo(const CaptureError& error, std::ostream* out) {
  constexpr const char* kNames[] = {"no_output", "no_server", "timed_out", "lost", "other"};
  *out << kNames[static_cast<int>(error.kind)];
  if (error.kind == CaptureFailure::other) *out << " " << error.code;
  if (!error.message.empty()) *out << " (" << error.message << ")";
}

}  // namespace glowbeat

namespace glowbeat::testing {

// The errors a tap reported to one start, in order, for the test thread to
// look at or wait for.
class TapErrors {
 public:
  ErrorCallback callback() {
    return [this](const CaptureError& error) {
      {
        std::lock_guard guard(lock);
        seen.push_back(error);
      }
      arrived.notify_all();
    };
  }

  std::vector<CaptureError> all() {
    std::lock_guard guard(lock);
    return seen;
  }

  // Waits until `count` errors have come; false after `timeout`.
  template <typename Duration>
  bool wait_for(std::size_t count, Duration timeout) {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, timeout, [&] { return seen.size() >= count; });
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<CaptureError> seen;
};

// Starts `tap` and waits until the start has been carried out: the error it
// gave, or none. `errors` must outlive the capture.
inline std::optional<CaptureError> start_and_wait(Tap& tap, FrameCallback frames, TapErrors& errors) {
  const std::size_t before = errors.all().size();
  tap.start(std::move(frames), errors.callback());
  tap.wait();
  const std::vector<CaptureError> seen = errors.all();
  if (seen.size() > before) return seen[before];
  return std::nullopt;
}

}  // namespace glowbeat::testing
