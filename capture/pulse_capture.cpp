#include "capture/pulse_capture.h"

#include <atomic>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "capture/pulse_connection.h"
#include "capture/serial_queue.h"

namespace glowbeat {
namespace {

using pulse::Connection;
using pulse::Locked;

// About 10 ms of audio a read: with the server's default fragment a record
// stream arrives in bursts two seconds apart.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
constexpr std::uint8_t kChannels = 2;

// The tap: a connection aimed at the monitor of the output that was the
// default when the tap was made.
struct ProcessTap {
  std::string uuid;  // the description's, by which a device names its tap
  std::shared_ptr<Connection> connection;
  std::string monitor;
};

// Lives as long as the registration or the last chunk queued for it.
struct Registration {
  SerialQueue* queue = nullptr;
  IoBlock block;
  std::atomic<bool> live{true};
};

// The aggregate device: a record stream on the tap's monitor, which
// start_device connects. Its fields change under the connection's lock only, since the
// stream's callbacks read them on the connection's thread.
struct Device {
  std::shared_ptr<Connection> connection;  // outlives `stream`
  std::string monitor;
  pulse::Stream stream;
  std::shared_ptr<Registration> registration;
  IoProcId io = 0;

  ~Device() {
    Locked locked(*connection);
    pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()))) pa_stream_disconnect(stream.get());
    stream.reset();
  }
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
// IO cycle. libpulse's buffer is only valid until the drop, and the block
// runs on another thread, so the samples are copied once here.
void on_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* device = static_cast<Device*>(userdata);
  std::vector<float> samples;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    // A hole (no data, a length) is audio the server lost; skip it.
    if (data != nullptr && device->registration) {
      const std::size_t at = samples.size();
      samples.resize(at + bytes / sizeof(float));
      std::memcpy(samples.data() + at, data, bytes / sizeof(float) * sizeof(float));
    }
    pa_stream_drop(stream);
  }
  if (samples.empty()) return;
  const std::shared_ptr<Registration>& registration = device->registration;
  registration->queue->post([registration, samples = std::move(samples)] {
    if (!registration->live.load(std::memory_order_acquire)) return;
    const AudioBuffer buffer{kChannels, static_cast<std::uint32_t>(samples.size() * sizeof(float)),
                             samples.data()};
    registration->block(std::span(&buffer, 1));
  });
}

// The capture layer's objects by id. Calls come from one thread at a time
// (the Tap's); the stream callbacks touch only their own Device.
class PulseCapture final : public Capture {
 public:
  ~PulseCapture() override {
    devices.clear();  // before the connections their taps hold
    taps.clear();
  }

  Status create_process_tap(const TapDescription& description, AudioObjectId& tap) override {
    std::unique_ptr<Connection> connection;
    if (const Status status = Connection::open(description.name, connection); status != 0) return status;
    // The output the user hears now, by its monitor: never a microphone.
    std::string sink, monitor;
    {
      Locked locked(*connection);
      if (const Status status = default_sink(*connection, sink); status != 0) return status;
      if (const Status status = monitor_of(*connection, sink, monitor); status != 0) return status;
    }
    tap = next_object++;
    taps[tap] = ProcessTap{description.uuid, std::move(connection), std::move(monitor)};
    return 0;
  }

  Status read_tap_format(AudioObjectId id, StreamFormat& format) override {
    const auto it = taps.find(id);
    if (it == taps.end()) return PA_ERR_NOENTITY;
    Connection& connection = *it->second.connection;
    Locked locked(connection);
    std::uint32_t rate = 0;
    if (const Status status = rate_of(connection, it->second.monitor, rate); status != 0) return status;
    // The stream asks for floats at the monitor's own rate; the server
    // converts from whatever sample format the output runs.
    format = StreamFormat{static_cast<double>(rate), kFormatFlagIsFloat, 32};
    return 0;
  }

  Status create_aggregate_device(const AggregateDescription& description, AudioObjectId& dev) override {
    if (description.taps.size() != 1) return PA_ERR_INVALID;
    const ProcessTap* tap = find_tap(description.taps.front().uid);
    if (tap == nullptr) return PA_ERR_NOENTITY;
    Connection& connection = *tap->connection;

    Locked locked(connection);
    std::uint32_t rate = 0;
    if (const Status status = rate_of(connection, tap->monitor, rate); status != 0) return status;

    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, rate, kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pulse::Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, description.name.c_str());
    pa_proplist_sets(props.get(), "glowbeat.device.uid", description.uid.c_str());
    pa_proplist_sets(props.get(), "glowbeat.tap.uid", tap->uuid.c_str());
    pulse::Stream stream(pa_stream_new_with_proplist(connection.context(), description.name.c_str(),
                                                     &sample_format, &map, props.get()));
    if (!stream) return connection.error();

    auto device = std::make_unique<Device>();
    device->connection = tap->connection;
    device->monitor = tap->monitor;
    device->stream = std::move(stream);
    pa_stream_set_state_callback(device->stream.get(), on_stream_state, &connection);
    dev = next_object++;
    devices[dev] = std::move(device);
    return 0;
  }

  Status create_io_proc(AudioObjectId dev, SerialQueue& queue, IoBlock block,
                        std::optional<IoProcId>& io) override {
    Device* device = find_device(dev);
    if (device == nullptr) return PA_ERR_NOENTITY;
    if (device->registration) return PA_ERR_EXIST;  // one reader a stream
    auto registration = std::make_shared<Registration>();
    registration->queue = &queue;
    registration->block = std::move(block);
    Locked locked(*device->connection);
    device->registration = std::move(registration);
    device->io = next_io++;
    io = device->io;
    return 0;
  }

  Status start_device(AudioObjectId dev, IoProcId io) override {
    Device* device = find_device(dev);
    if (device == nullptr || device->io != io) return PA_ERR_NOENTITY;
    Connection& connection = *device->connection;
    Locked locked(connection);
    pa_stream* stream = device->stream.get();
    if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) return PA_ERR_BADSTATE;

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize =
        static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, pa_stream_get_sample_spec(stream)));
    pa_stream_set_read_callback(stream, on_read, device);
    // When the output goes away the server would move the stream to another
    // source, most likely the default input, a microphone. Not moving ends
    // the stream instead: the frames stop, as with a server that died.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, device->monitor.c_str(), &attr, flags) < 0) {
      return connection.error();
    }
    const Status status = connection.wait([stream] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (status != 0) return status;
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return connection.error();
    return 0;
  }

  Status stop_device(AudioObjectId dev, IoProcId io) override {
    Device* device = find_device(dev);
    if (device == nullptr || device->io != io) return PA_ERR_NOENTITY;
    Connection& connection = *device->connection;
    Locked locked(connection);
    pa_stream* stream = device->stream.get();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return PA_ERR_BADSTATE;
    if (pa_stream_disconnect(stream) < 0) return connection.error();
    // The stream is gone from the server's lists once it confirms.
    return connection.wait([stream] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); });
  }

  Status destroy_io_proc(AudioObjectId dev, IoProcId io) override {
    Device* device = find_device(dev);
    if (device == nullptr || !device->registration || device->io != io) return PA_ERR_NOENTITY;
    std::shared_ptr<Registration> registration;
    {
      Locked locked(*device->connection);
      pa_stream_set_read_callback(device->stream.get(), nullptr, nullptr);
      registration = std::move(device->registration);
      device->io = 0;
    }
    // Chunks still queued find the registration dead; the block and all it
    // holds go with the last of them, or here.
    registration->live.store(false, std::memory_order_release);
    return 0;
  }

  Status destroy_aggregate_device(AudioObjectId dev) override {
    return devices.erase(dev) == 1 ? 0 : PA_ERR_NOENTITY;
  }

  Status destroy_process_tap(AudioObjectId tap) override {
    return taps.erase(tap) == 1 ? 0 : PA_ERR_NOENTITY;
  }

 private:
  const ProcessTap* find_tap(const std::string& uuid) const {
    for (const auto& [id, tap] : taps) {
      if (tap.uuid == uuid) return &tap;
    }
    return nullptr;
  }

  Device* find_device(AudioObjectId dev) const {
    const auto it = devices.find(dev);
    return it == devices.end() ? nullptr : it->second.get();
  }

  std::map<AudioObjectId, ProcessTap> taps;
  std::map<AudioObjectId, std::unique_ptr<Device>> devices;
  AudioObjectId next_object = 1;
  IoProcId next_io = 1;
};

}  // namespace

std::unique_ptr<Capture> make_system_capture() { return std::make_unique<PulseCapture>(); }

}  // namespace glowbeat
