#include "capture/pulse_capture.h"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "capture/pulse_connection.h"
#include "capture/serial_queue.h"

namespace glowbeat {
namespace {

using pulse::Connection;
using pulse::Locked;
using pulse::Status;

constexpr const char* kClientName = "Glowbeat Music";
constexpr const char* kStreamName = "Glowbeat";

// About 10 ms of audio a read: with the server's default fragment a record
// stream arrives in bursts two seconds apart.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
constexpr std::uint8_t kChannels = 2;

CaptureError error_of(Status status) { return CaptureError{kStatusErrorDomain, status}; }

// The handlers of one capture and the queue they run on. Lives as long as
// the capture or the last piece of work queued for it; `live` turns false
// when the capture stops, and queued work then calls nothing.
struct Delivery {
  Delivery(SerialQueue& queue, CaptureHandlers handlers) : queue(queue), handlers(std::move(handlers)) {}
  SerialQueue& queue;
  CaptureHandlers handlers;
  std::atomic<bool> live{true};
};

// A query's answer, written by its callback on the event thread while the
// asking thread waits under the lock.
template <typename T>
struct Reply {
  Connection& connection;
  T value{};
  bool found = false;
};

template <typename T>
void answer(Reply<T>& reply, bool found, T value) {
  if (found) {
    reply.value = std::move(value);
    reply.found = true;
  }
}

// The next three run under the connection's lock.

Status default_sink(Connection& connection, std::string& name) {
  Reply<std::string> reply{connection};
  const auto callback = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto& r = *static_cast<Reply<std::string>*>(userdata);
    const bool known = info != nullptr && info->default_sink_name != nullptr;
    answer(r, known, std::string(known ? info->default_sink_name : ""));
    r.connection.signal();
  };
  const Status status =
      connection.wait(pulse::Operation(pa_context_get_server_info(connection.context(), callback, &reply)));
  if (status != 0) return status;
  if (!reply.found || reply.value.empty()) return PA_ERR_NOENTITY;
  name = std::move(reply.value);
  return 0;
}

Status monitor_of(Connection& connection, const std::string& sink, std::string& monitor) {
  Reply<std::string> reply{connection};
  const auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& r = *static_cast<Reply<std::string>*>(userdata);
    const bool known = eol == 0 && info != nullptr && info->monitor_source_name != nullptr;
    answer(r, known, std::string(known ? info->monitor_source_name : ""));
    if (eol != 0) r.connection.signal();
  };
  const Status status = connection.wait(pulse::Operation(
      pa_context_get_sink_info_by_name(connection.context(), sink.c_str(), callback, &reply)));
  if (status != 0) return status;
  if (!reply.found) return PA_ERR_NOENTITY;
  monitor = std::move(reply.value);
  return 0;
}

Status rate_of(Connection& connection, const std::string& source, std::uint32_t& rate) {
  Reply<std::uint32_t> reply{connection};
  const auto callback = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto& r = *static_cast<Reply<std::uint32_t>*>(userdata);
    const bool known = eol == 0 && info != nullptr;
    answer(r, known, known ? info->sample_spec.rate : 0u);
    if (eol != 0) r.connection.signal();
  };
  const Status status = connection.wait(pulse::Operation(
      pa_context_get_source_info_by_name(connection.context(), source.c_str(), callback, &reply)));
  if (status != 0) return status;
  if (!reply.found) return PA_ERR_NOENTITY;
  rate = reply.value;
  return 0;
}

void on_stream_state(pa_stream*, void* userdata) { static_cast<Connection*>(userdata)->signal(); }

// Takes everything readable off the stream and hands it to the queue as one
// block. libpulse's buffer is only valid until the drop, and the block runs
// on another thread, so the samples are copied once here.
void on_read(pa_stream* stream, std::size_t, void* userdata) {
  const std::shared_ptr<Delivery>& delivery = *static_cast<std::shared_ptr<Delivery>*>(userdata);
  std::vector<float> samples;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    // A hole (no data, a length) is audio the server lost; skip it.
    if (data != nullptr) {
      const std::size_t at = samples.size();
      samples.resize(at + bytes / sizeof(float));
      std::memcpy(samples.data() + at, data, bytes / sizeof(float) * sizeof(float));
    }
    pa_stream_drop(stream);
  }
  if (samples.empty()) return;
  delivery->queue.post([delivery, samples = std::move(samples)] {
    if (delivery->live.load(std::memory_order_acquire)) delivery->handlers.block(samples, kChannels);
  });
}

// One capture at a time: a connection of its own and a record stream on the
// default output's monitor.
class PulseCapture final : public CaptureBackend {
 public:
  ~PulseCapture() override { stop(); }

  Started start(SerialQueue& queue, CaptureHandlers handlers) override {
    stop();
    if (const Status status = Connection::open(kClientName, connection); status != 0) {
      return {0, error_of(status)};
    }
    Locked locked(*connection);
    // The output the user hears now, by its monitor: never a microphone.
    std::string sink, monitor;
    std::uint32_t rate = 0;
    if (const Status status = default_sink(*connection, sink); status != 0) return {0, error_of(status)};
    if (const Status status = monitor_of(*connection, sink, monitor); status != 0)
      return {0, error_of(status)};
    if (const Status status = rate_of(*connection, monitor, rate); status != 0) return {0, error_of(status)};
    if (const Status status = connect(monitor, rate); status != 0) return {0, error_of(status)};

    // The rate goes first, and the blocks only after it: the read callback
    // runs under the lock held here.
    delivery = std::make_shared<Delivery>(queue, std::move(handlers));
    delivery->queue.post([delivery = delivery, rate] {
      if (delivery->live.load(std::memory_order_acquire)) delivery->handlers.rate(rate);
    });
    pa_stream_set_read_callback(stream.get(), on_read, &delivery);
    return {static_cast<double>(rate), std::nullopt};
  }

  void stop() override {
    if (!connection) return;
    {
      Locked locked(*connection);
      if (stream) {
        pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()))) pa_stream_disconnect(stream.get());
        stream.reset();
      }
    }
    connection.reset();  // its event thread ends here
    if (delivery) {
      // Work already queued finds the capture gone; once the queue has
      // passed it, no handler can run any more and they go with `delivery`.
      delivery->live.store(false, std::memory_order_release);
      delivery->queue.drain();
      delivery.reset();
    }
  }

 private:
  // Under the lock: a record stream on `monitor`, connected and ready.
  Status connect(const std::string& monitor, std::uint32_t rate) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pulse::Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, kStreamName);
    stream.reset(pa_stream_new_with_proplist(connection->context(), kStreamName, &format, &map, props.get()));
    if (!stream) return connection->error();
    pa_stream* s = stream.get();
    pa_stream_set_state_callback(s, on_stream_state, connection.get());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &format));
    // When the output goes away the server would move the stream to another
    // source, most likely the default input, a microphone. Not moving ends
    // the stream instead.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s, monitor.c_str(), &attr, flags) < 0) return connection->error();
    const Status status = connection->wait([s] {
      const pa_stream_state_t state = pa_stream_get_state(s);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (status != 0) return status;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return connection->error();
    return 0;
  }

  std::unique_ptr<Connection> connection;
  pulse::Stream stream;  // goes before `connection`, under its lock
  std::shared_ptr<Delivery> delivery;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_pulse_capture() { return std::make_unique<PulseCapture>(); }

}  // namespace glowbeat
