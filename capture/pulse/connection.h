#pragma once

// Only the libpulse capture layer includes this file.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace glowbeat::pulse {

// A libpulse error code (PA_ERR_*); 0 is success.
using Status = std::int32_t;

struct LoopFree {
  void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextUnref {
  void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct StreamUnref {
  void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct OperationUnref {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct ProplistFree {
  void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};

using Loop = std::unique_ptr<pa_threaded_mainloop, LoopFree>;
using Context = std::unique_ptr<pa_context, ContextUnref>;
using Stream = std::unique_ptr<pa_stream, StreamUnref>;
using Operation = std::unique_ptr<pa_operation, OperationUnref>;
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

// How long any one exchange with the server may take before the caller gives
// up: a server that accepted the connection but never answers must end in an
// error, not in a capture that never starts.
inline constexpr std::chrono::milliseconds kReplyTimeout{3000};

// One client connection to the server with its own event thread. Every
// libpulse call on the context or on its streams is made under lock(),
// except from inside a libpulse callback, which already holds it.
class Connection {
 public:
  // Connects as the client `name`. On failure returns the server's error code
  // and leaves `out` empty. A server that took the connection and has not
  // answered it in time leaves it in `unanswered`, and the next open waits on
  // that one again rather than making another: a stalled server keeps every
  // connection made to it in its queue, and a queue that fills up refuses
  // the next as though no server ran.
  static Status open(const std::string& name, std::unique_ptr<Connection>& out,
                     std::unique_ptr<Connection>& unanswered);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() const { return ctx.get(); }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop.get()); }
  void lock() { pa_threaded_mainloop_lock(loop.get()); }
  void unlock() { pa_threaded_mainloop_unlock(loop.get()); }
  // Wakes wait(); for callbacks.
  void signal() { pa_threaded_mainloop_signal(loop.get(), 0); }

  // Under the lock: waits until `done()` holds. Returns 0 then, the context's
  // error once the connection has failed, or PA_ERR_TIMEOUT after kReplyTimeout.
  Status wait(const std::function<bool()>& done);
  // Under the lock: waits for `operation` (which may be null, for a call that
  // failed at once) to complete.
  Status wait(Operation operation);

  // Under the lock: `failed` runs on the event thread, under the lock, once
  // the connection has failed or ended, for as long as it is set.
  void on_failure(std::function<void()> failed) { failure = std::move(failed); }

  // The context's error code, never 0: a failure that left none is reported
  // as PA_ERR_UNKNOWN.
  Status error() const;
  bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx.get())); }

 private:
  Connection() = default;

  static void on_state(pa_context* context, void* self);
  // Under the lock: waits for the connection to be ready.
  Status wait_ready();

  Loop loop;
  Context ctx;  // after `loop`, so that it goes first
  std::function<void()> failure;
  // Unanswered, and kept for a later open that has not come yet.
  bool set_aside = false;
};

// The lock of a connection's event thread, for one scope.
class Locked {
 public:
  explicit Locked(Connection& connection) : held(connection) { held.lock(); }
  ~Locked() { held.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Connection& held;
};

}  // namespace glowbeat::pulse
