#pragma once

// Only the PipeWire capture layer includes this file.

#include <chrono>
#include <memory>
#include <optional>

#include "capture/capture_backend.h"
#include "capture/pipewire/handles.h"

namespace glowbeat::pipewire {

// How long any one exchange with the daemon may take before the caller gives
// up: a daemon that took the connection but never answers must end in an
// error, not in a capture that never starts.
inline constexpr std::chrono::nanoseconds kReplyTimeout = std::chrono::milliseconds(3000);

// One client connection to the daemon with its own loop thread, answered:
// the daemon has said hello back. Every call on the core or on what is made
// through it is made under the loop's lock, except from inside a callback.
class Connection {
 public:
  // Connects as `name`. On failure gives the error and leaves `out` empty.
  // A daemon that took the connection and has not answered it in time (one
  // that is stopped, say) leaves it in `unanswered`, and the next open waits
  // on that one again rather than making another: a stalled daemon keeps
  // every connection made to it in its queue, and a queue that fills up
  // refuses the next as though no daemon ran.
  static std::optional<CaptureError> open(const char* name, std::unique_ptr<Connection>& out,
                                          std::unique_ptr<Connection>& unanswered);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pw_thread_loop* loop() const { return thread_loop.get(); }
  pw_core* core() const { return core_proxy.get(); }
  // The graph's usual rate (default.clock.rate) as the daemon's hello told
  // it, or 0 where it told none.
  double usual_rate() const { return told_rate; }

 private:
  Connection() = default;

  static void on_info(void* data, const pw_core_info* info);
  static void on_done(void* data, std::uint32_t id, int seq);
  static void on_error(void* data, std::uint32_t id, int seq, int res, const char* message);
  static void on_answered_aside(void* data, std::uint64_t count);

  // Under the lock: waits for the hello's answer.
  std::optional<CaptureError> wait_answer();

  ThreadLoop thread_loop;
  Context context;  // after the loop, so that it goes first
  Core core_proxy;
  Listener listener;  // before the core in destruction
  Timer closer;       // closes a connection answered while set aside

  // The loop thread's, or whoever holds the lock.
  int hello_seq = -1;
  bool answered = false;
  bool failed = false;
  double told_rate = 0;
  // Unanswered, and kept for a later open that has not come yet.
  bool set_aside = false;
};

}  // namespace glowbeat::pipewire
