#include "capture/pulse/connection.h"

namespace glowbeat::pulse {
namespace {

struct Timer {
  Connection* connection;
  bool expired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* timer = static_cast<Timer*>(userdata);
  timer->expired = true;
  timer->connection->signal();
}

}  // namespace

void Connection::on_state(pa_context* context, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  // Answered while no start waits on it: a client nobody uses would stay
  // on the server; the next start connects afresh, and quickly now.
  if (connection.set_aside && pa_context_get_state(context) == PA_CONTEXT_READY)
    pa_context_disconnect(context);
  connection.signal();
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection.failure) connection.failure();
}

Status Connection::open(const std::string& name, std::unique_ptr<Connection>& out,
                        std::unique_ptr<Connection>& unanswered) {
  if (std::unique_ptr<Connection> waiting = std::move(unanswered)) {
    Status status = 0;
    {
      Locked locked(*waiting);
      waiting->set_aside = false;
      status = waiting->wait_ready();
      waiting->set_aside = status == PA_ERR_TIMEOUT;
    }
    if (status == 0) {
      out = std::move(waiting);
      return 0;
    }
    if (status == PA_ERR_TIMEOUT) {
      unanswered = std::move(waiting);
      return status;
    }
    // It failed meanwhile (the server went, say): a new one may find one.
  }

  std::unique_ptr<Connection> connection(new Connection);
  connection->loop.reset(pa_threaded_mainloop_new());
  if (!connection->loop) return PA_ERR_INTERNAL;
  pa_threaded_mainloop_set_name(connection->loop.get(), "glowbeat.pulse");

  Proplist props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, name.c_str());
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection->loop.get());
  connection->ctx.reset(pa_context_new_with_proplist(api, name.c_str(), props.get()));
  if (!connection->ctx) return PA_ERR_INTERNAL;
  pa_context_set_state_callback(connection->ctx.get(), &Connection::on_state, connection.get());

  // Never spawn a server: capture follows the one the user runs, or fails.
  if (pa_context_connect(connection->ctx.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return connection->error();
  }
  if (pa_threaded_mainloop_start(connection->loop.get()) < 0) return PA_ERR_INTERNAL;

  Status status = 0;
  {
    Locked locked(*connection);
    status = connection->wait_ready();
    connection->set_aside = status == PA_ERR_TIMEOUT;
  }
  if (status == PA_ERR_TIMEOUT) {
    unanswered = std::move(connection);
  } else if (status == 0) {
    out = std::move(connection);
  }
  return status;
}

Status Connection::wait_ready() {
  pa_context* context = ctx.get();
  return wait([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
}

Connection::~Connection() {
  if (!ctx) return;
  if (loop) lock();
  pa_context_set_state_callback(ctx.get(), nullptr, nullptr);
  failure = nullptr;
  pa_context_disconnect(ctx.get());
  if (loop) unlock();
  // Stopped before the context goes, so that no callback can still run on it.
  if (loop) pa_threaded_mainloop_stop(loop.get());
}

Status Connection::error() const {
  const int code = pa_context_errno(ctx.get());
  return code != PA_OK ? code : PA_ERR_UNKNOWN;
}

Status Connection::wait(const std::function<bool()>& done) {
  Timer timer{this};
  pa_time_event* event = pa_context_rttime_new(
      ctx.get(), pa_rtclock_now() + kReplyTimeout.count() * PA_USEC_PER_MSEC, on_timer, &timer);
  Status status = 0;
  for (;;) {
    if (done()) break;
    if (!good()) {
      status = error();
      break;
    }
    if (timer.expired) {
      status = PA_ERR_TIMEOUT;
      break;
    }
    pa_threaded_mainloop_wait(loop.get());
  }
  if (event != nullptr) pa_threaded_mainloop_get_api(loop.get())->time_free(event);
  return status;
}

Status Connection::wait(Operation operation) {
  if (!operation) return error();
  pa_operation* op = operation.get();
  const Status status = wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // The callback's data lives on the caller's stack: it must not run later.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  if (status == 0 && pa_operation_get_state(op) == PA_OPERATION_CANCELLED) return error();
  return status;
}

}  // namespace glowbeat::pulse
