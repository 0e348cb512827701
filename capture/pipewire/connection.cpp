#include "capture/pipewire/connection.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace glowbeat::pipewire {
namespace {

constexpr const char* kLoopName = "glowbeat.pw";

CaptureError no_server(const char* why) { return {CaptureFailure::no_server, 0, why}; }

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

std::optional<CaptureError> Connection::open(const char* name, std::unique_ptr<Connection>& out,
                                             std::unique_ptr<Connection>& unanswered) {
  if (std::unique_ptr<Connection> waiting = std::move(unanswered)) {
    std::optional<CaptureError> error;
    bool usable = false, again = false;
    {
      Locked locked(waiting->loop());
      waiting->set_aside = false;
      // Closed once it was answered with nobody waiting: a new one is
      // answered at once now.
      if (waiting->core()) {
        error = waiting->wait_answer();
        usable = !error;
        again = error && error->kind == CaptureFailure::timed_out;
        waiting->set_aside = again;
      }
    }
    if (usable) {
      out = std::move(waiting);
      return std::nullopt;
    }
    if (again) {
      unanswered = std::move(waiting);
      return error;
    }
    // It failed meanwhile (the daemon went, say): a new one may find one.
  }

  static const pw_core_events events = [] {
    pw_core_events core_events{};
    core_events.version = PW_VERSION_CORE_EVENTS;
    core_events.info = on_info;
    core_events.done = on_done;
    core_events.error = on_error;
    return core_events;
  }();

  init_library();
  // No loop, no context: this machine has no PipeWire to speak of (its
  // client configuration comes with the daemon).
  std::unique_ptr<Connection> connection(new Connection);
  connection->thread_loop.reset(pw_thread_loop_new(kLoopName, nullptr));
  if (!connection->thread_loop) return no_server("no PipeWire loop could be made");
  pw_loop* loop = pw_thread_loop_get_loop(connection->loop());
  connection->context.reset(pw_context_new(loop, nullptr, 0));
  if (!connection->context) return no_server("no PipeWire context could be made");
  connection->closer = Timer(loop, pw_loop_add_event(loop, on_answered_aside, connection.get()));
  if (!connection->closer) return no_server("no PipeWire event could be made");
  if (pw_thread_loop_start(connection->loop()) < 0) return no_server("the PipeWire loop did not start");

  std::optional<CaptureError> error;
  {
    Locked locked(connection->loop());
    connection->core_proxy.reset(
        pw_context_connect(connection->context.get(), pw_properties_new(PW_KEY_APP_NAME, name, nullptr), 0));
    if (!connection->core_proxy) return no_server("no PipeWire daemon takes the connection");
    pw_core_add_listener(connection->core(), connection->listener.get(), &events, connection.get());
    connection->hello_seq = pw_core_sync(connection->core(), PW_ID_CORE, 0);
    error = connection->wait_answer();
    connection->set_aside = error && error->kind == CaptureFailure::timed_out;
  }
  if (connection->set_aside) {
    unanswered = std::move(connection);
  } else if (!error) {
    out = std::move(connection);
  }
  return error;
}

Connection::~Connection() {
  // The loop thread ends first, and with it every callback; then the core
  // goes, which closes the socket whether or not the daemon ever took it.
  if (thread_loop) pw_thread_loop_stop(thread_loop.get());
}

std::optional<CaptureError> Connection::wait_answer() {
  timespec deadline{};
  pw_thread_loop_get_time(loop(), &deadline, kReplyTimeout.count());
  for (;;) {
    if (failed) return no_server("the PipeWire daemon ended the connection");
    if (answered) return std::nullopt;
    if (pw_thread_loop_timed_wait_full(loop(), &deadline) == -ETIMEDOUT) {
      if (failed) return no_server("the PipeWire daemon ended the connection");
      if (answered) return std::nullopt;
      return CaptureError{CaptureFailure::timed_out, 0, "the PipeWire daemon did not answer in time"};
    }
  }
}

void Connection::on_info(void* data, const pw_core_info* info) {
  auto& self = *static_cast<Connection*>(data);
  const char* value = info->props != nullptr ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
  const double hz = value != nullptr ? std::strtod(value, nullptr) : 0;
  if (hz > 0 && std::isfinite(hz)) self.told_rate = hz;
}

void Connection::on_done(void* data, std::uint32_t id, int seq) {
  auto& self = *static_cast<Connection*>(data);
  if (id != PW_ID_CORE || seq != self.hello_seq || self.answered) return;
  self.answered = true;
  // Answered while no start waits on it: a client nobody uses would stay
  // on the daemon. The core cannot go inside its own event; it goes from
  // the loop's next turn.
  if (self.set_aside) pw_loop_signal_event(pw_thread_loop_get_loop(self.loop()), self.closer.get());
  pw_thread_loop_signal(self.loop(), false);
}

void Connection::on_error(void* data, std::uint32_t id, int, int, const char*) {
  auto& self = *static_cast<Connection*>(data);
  if (id != PW_ID_CORE) return;
  self.failed = true;
  pw_thread_loop_signal(self.loop(), false);
}

// A start may have taken it up meanwhile; then it stays.
void Connection::on_answered_aside(void* data, std::uint64_t) {
  auto& self = *static_cast<Connection*>(data);
  if (!self.set_aside) return;
  self.listener.remove();
  self.core_proxy.reset();
}

}  // namespace glowbeat::pipewire
