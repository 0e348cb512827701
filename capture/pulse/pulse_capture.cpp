#include "capture/pulse/pulse_capture.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "capture/client_names.h"
#include "capture/handover.h"
#include "capture/pulse/connection.h"

namespace glowbeat {
namespace {

using pulse::Connection;
using pulse::Locked;
using pulse::Status;

// A hop a read: with the server's default fragment a record stream arrives
// in bursts two seconds apart, and a shorter one than the hop makes the
// output (on PipeWire the whole graph) wake more often for audio that the
// owner cannot use before the hop is whole. Reads of a hop each end on a
// hop, so the hops reach the owner evenly. With no hop, reads of as much.
constexpr std::size_t kFramesWithoutHop = 1024;
constexpr std::uint8_t kChannels = 2;
// A running capture asks the server something this often; a server that has
// left a question unanswered for kSilentServer has stalled, and the capture
// is lost as surely as if the server had gone.
constexpr pa_usec_t kProbeEvery = 500 * PA_USEC_PER_MSEC;
constexpr double kLatencyStep = 0.005;  // seconds
constexpr pa_usec_t kSilentServer = 2 * PA_USEC_PER_SEC;

// libpulse's own codes for the failures every backend names; any other
// keeps its code.
CaptureError error_of(Status status) {
  std::string words = std::string("libpulse: ") + pa_strerror(status);
  switch (status) {
    case PA_ERR_NOENTITY:
      return {CaptureFailure::no_output, 0, std::move(words)};
    case PA_ERR_CONNECTIONREFUSED:
      return {CaptureFailure::no_server, 0, std::move(words)};
    case PA_ERR_TIMEOUT:
      return {CaptureFailure::timed_out, 0, std::move(words)};
    case PA_ERR_CONNECTIONTERMINATED:
      return {CaptureFailure::lost, 0, std::move(words)};
    default:
      return {CaptureFailure::other, status, std::move(words)};
  }
}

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

// What the capture needs to know of an output: its monitor, and the volume
// that the monitor's audio carries.
struct SinkView {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string monitor;
  double factor = 1;  // the linear gain in the monitor's audio
  bool muted = false;
};

// The volume of the first channel, the one the display shows, as a linear
// gain: where the monitor's audio carries it. PipeWire's PulseAudio server
// says so of each output (monitor.channel-volumes); PulseAudio's monitor
// carries what it applies in software, which is all of it unless the
// device's own mixer takes the volume.
pa_volume_t first_channel(const pa_sink_info& info) {
  return pa_channel_map_has_position(&info.channel_map, PA_CHANNEL_POSITION_FRONT_LEFT)
             ? pa_cvolume_get_position(&info.volume, &info.channel_map, PA_CHANNEL_POSITION_FRONT_LEFT)
             : pa_cvolume_max(&info.volume);
}

double monitor_factor(const pa_sink_info& info) {
  const char* carries =
      info.proplist != nullptr ? pa_proplist_gets(info.proplist, "monitor.channel-volumes") : nullptr;
  const bool applied =
      carries != nullptr ? std::string_view(carries) == "true" : (info.flags & PA_SINK_HW_VOLUME_CTRL) == 0;
  return applied ? pa_sw_volume_to_linear(first_channel(info)) : 1;
}

// At no volume the output is as good as muted, whether or not the monitor
// carries the volume.
bool muted(const pa_sink_info& info) { return info.mute != 0 || first_channel(info) == PA_VOLUME_MUTED; }

SinkView view_of(const pa_sink_info& info) {
  return SinkView{info.index, info.monitor_source_name != nullptr ? info.monitor_source_name : "",
                  monitor_factor(info), muted(info)};
}

Status sink_view(Connection& connection, const std::string& sink, SinkView& view) {
  Reply<SinkView> reply{connection};
  const auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& r = *static_cast<Reply<SinkView>*>(userdata);
    const bool known = eol == 0 && info != nullptr && info->monitor_source_name != nullptr;
    if (known) answer(r, true, view_of(*info));
    if (eol != 0) r.connection.signal();
  };
  const Status status = connection.wait(pulse::Operation(
      pa_context_get_sink_info_by_name(connection.context(), sink.c_str(), callback, &reply)));
  if (status != 0) return status;
  if (!reply.found) return PA_ERR_NOENTITY;
  view = std::move(reply.value);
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

// Under the lock: a record stream of the connection at `rate`, not yet
// connected to a source, whose state changes go to `state` with `userdata`.
pulse::Stream new_stream(Connection& connection, std::uint32_t rate, pa_stream_notify_cb_t state,
                         void* userdata) {
  const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, kChannels};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  pulse::Proplist props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, kStreamName);
  pulse::Stream stream(
      pa_stream_new_with_proplist(connection.context(), kStreamName, &format, &map, props.get()));
  if (stream) pa_stream_set_state_callback(stream.get(), state, userdata);
  return stream;
}

// Under the lock: asks the server to feed `stream` from `monitor`.
bool connect_record(pa_stream* stream, const std::string& monitor, std::uint32_t rate, std::size_t hop) {
  const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, kChannels};
  const std::size_t frames = hop > 0 ? hop : kFramesWithoutHop;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(frames * pa_frame_size(&format));
  // When the output goes away the server would move the stream to another
  // source, most likely the default input, a microphone. Not moving ends
  // the stream instead. An output with nothing playing may sleep as it
  // would with no capture. (PipeWire's PulseAudio server makes nothing of
  // that flag; a stream made passive there through its properties is not
  // ready until the output wakes, and one that says it monitors follows no
  // move to an output at another rate, both seen with PipeWire 0.3.65: on
  // PipeWire the native capture is the one that lets outputs sleep.)
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  return pa_stream_connect_record(stream, monitor.c_str(), &attr, flags) >= 0;
}

// Under the lock: lets go of `stream` so that none of its callbacks runs again.
void retire(pulse::Stream& stream) {
  if (!stream) return;
  pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
  pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()))) pa_stream_disconnect(stream.get());
  stream.reset();
}

// One capture at a time: a connection of its own and a record stream on the
// default output's monitor. Once running, everything happens on the
// connection's event thread, under its lock: a new default output is
// followed by opening a stream on its monitor and, once that flows, letting
// go of the old one; a connection or stream that fails is the capture's loss.
class PulseCapture final : public CaptureBackend {
 public:
  ~PulseCapture() override { stop(); }

  Started start(SerialQueue& queue, CaptureHandlers handlers) override {
    stop();
    if (const Status status = Connection::open(kClientName, connection, unanswered); status != 0) {
      return {0, error_of(status)};
    }
    Locked locked(*connection);
    // The output the user hears now, by its monitor: never a microphone.
    SinkView view;
    std::uint32_t rate = 0;
    if (const Status status = default_sink(*connection, sink); status != 0) return {0, error_of(status)};
    if (const Status status = sink_view(*connection, sink, view); status != 0) return {0, error_of(status)};
    if (const Status status = rate_of(*connection, view.monitor, rate); status != 0)
      return {0, error_of(status)};
    handover = std::make_unique<Handover>(queue, std::move(handlers));
    if (const Status status = connect(view.monitor, rate); status != 0) return {0, error_of(status)};

    // The rate and the volume go first, and the blocks only after them: the
    // read callback runs under the lock held here.
    handover->restart(rate, kChannels, 0);
    sink_index = view.index;
    handover->volume(view.factor, view.muted);
    pa_stream_set_read_callback(stream.get(), &PulseCapture::on_read, this);
    pa_stream_set_state_callback(stream.get(), &PulseCapture::on_running_state, this);
    connection->on_failure([this] { lose("the connection to the server ended"); });
    follow();
    ask_latency();
    probe = pa_context_rttime_new(connection->context(), pa_rtclock_now() + kProbeEvery,
                                  &PulseCapture::on_probe, this);
    return {static_cast<double>(rate), std::nullopt};
  }

  void stop() override {
    if (!connection) return;
    {
      Locked locked(*connection);
      pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
      connection->on_failure(nullptr);
      if (probe != nullptr) connection->api()->time_free(probe);
      probe = nullptr;
      probe_out = false;
      ended = true;
      retire(incoming);
      retire(stream);
    }
    connection.reset();  // its event thread ends here
    handover.reset();
    sink.clear();
    sink_index = PA_INVALID_INDEX;
    wanted.clear();
    asking = 0;
    told_latency = -1;
    ended = false;
  }

 private:
  // Under the lock: a record stream on `monitor`, connected and ready.
  Status connect(const std::string& monitor, std::uint32_t rate) {
    stream = new_stream(*connection, rate, on_stream_state, connection.get());
    if (!stream) return connection->error();
    pa_stream* s = stream.get();
    if (!connect_record(s, monitor, rate, handover->hop())) return connection->error();
    const Status status = connection->wait([s] {
      const pa_stream_state_t state = pa_stream_get_state(s);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (status != 0) return status;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return connection->error();
    return 0;
  }

  // Takes everything readable off the stream, and hands it to the queue once
  // a block is due. libpulse's buffer is only valid until the drop, and the
  // block runs on another thread, so the samples are copied once here.
  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    bool due = false;
    std::size_t frames = 0;
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      // A hole (no data, a length) is audio the server lost; skip it.
      if (data != nullptr) {
        const std::size_t count = bytes / sizeof(float);
        due = self.handover->gather(static_cast<const float*>(data), count) || due;
        frames += count / kChannels;
      }
      pa_stream_drop(stream);
    }
    if (frames == 0) return;
    self.delivered = frames;
    self.handover->arrived(frames);
    if (due) self.handover->flush();
  }

  // Under the lock: the capture has ended, and follows nothing more.
  void lose(const char* why) {
    if (ended) return;
    ended = true;
    retire(incoming);
    handover->lose(why);
  }

  // Under the lock: hears of every change of the server's defaults and of
  // every source that goes, and looks once now, for a change made while the
  // capture was starting.
  void follow() {
    pa_context* ctx = connection->context();
    pa_context_set_subscribe_callback(ctx, &PulseCapture::on_event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
    pulse::Operation(pa_context_subscribe(ctx, mask, nullptr, nullptr));
    look_at_default();
  }

  void look_at_default() {
    pulse::Operation(pa_context_get_server_info(connection->context(), &PulseCapture::on_server_info, this));
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) self.look_at_default();
    if (facility == PA_SUBSCRIPTION_EVENT_SINK &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE && index == self.sink_index)
      self.look_at_volume();
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self.source_removed(index);
    }
  }

  // The stream may not move (PA_STREAM_DONT_MOVE), so once its source has
  // gone it reads nothing more. PulseAudio then ends it, and its end is the
  // loss; PipeWire's PulseAudio server keeps it ready and silent (seen with
  // PipeWire 1.4), which would freeze the display for good: the source's
  // going is the loss there.
  void source_removed(std::uint32_t index) {
    if (stream && index == pa_stream_get_device_index(stream.get())) lose("the output went away");
  }

  // The volume or muting of the output captured changed (or something else
  // about it): the gain follows from the blocks read after the answer.
  void look_at_volume() {
    pulse::Operation(
        pa_context_get_sink_info_by_index(connection->context(), sink_index, &PulseCapture::on_volume, this));
  }

  static void on_volume(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    if (self.ended || eol != 0 || info == nullptr || info->index != self.sink_index) return;
    // PipeWire's server says a new volume as it is set; its graph applies
    // it from the next cycle, whose audio comes a delivery later. PulseAudio
    // applies it at once to what it mixes next.
    const bool per_cycle =
        info->proplist != nullptr && pa_proplist_contains(info->proplist, "monitor.channel-volumes") == 1;
    self.handover->volume(monitor_factor(*info), muted(*info), per_cycle ? self.delivered : 0);
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    if (self.ended || info == nullptr || info->default_sink_name == nullptr) return;
    const std::string now = info->default_sink_name;
    if (now == self.wanted || (now == self.sink && !self.incoming)) return;
    // Back to the output already captured: whatever was on its way goes.
    retire(self.incoming);
    self.wanted = now;
    if (now == self.sink) return;
    pulse::Operation asked(pa_context_get_sink_info_by_name(self.connection->context(), now.c_str(),
                                                            &PulseCapture::on_sink_info, userdata));
    if (asked) ++self.asking;
  }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    if (self.ended) return;
    if (eol != 0) {
      // The last answer, and no stream on its way: the output went before it
      // could be asked about, or has no monitor. The next look at the
      // default tries again.
      if (--self.asking == 0 && !self.incoming) self.wanted = self.sink;
      return;
    }
    if (info == nullptr || info->name == nullptr || self.wanted != info->name) return;
    if (info->monitor_source_name == nullptr) return;
    retire(self.incoming);
    self.incoming_rate = info->sample_spec.rate;
    self.incoming_view = view_of(*info);
    self.incoming =
        new_stream(*self.connection, self.incoming_rate, &PulseCapture::on_incoming_state, userdata);
    if (self.incoming && !connect_record(self.incoming.get(), info->monitor_source_name, self.incoming_rate,
                                         self.handover->hop()))
      retire(self.incoming);
  }

  // The stream on the new default's monitor: once audio flows on it, it
  // takes the old one's place; one that fails leaves the capture where it
  // was. PulseAudio's new record stream is ready well before its first
  // audio, up to two seconds on a monitor, and the old one reads on until
  // then, so that frames never stop at a change of output.
  static void on_incoming_state(pa_stream* s, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
      pa_stream_set_read_callback(s, &PulseCapture::on_incoming_read, userdata);
    } else if (!PA_STREAM_IS_GOOD(state)) {
      retire(self.incoming);
      self.wanted = self.sink;
    }
  }

  static void on_incoming_read(pa_stream* s, std::size_t bytes, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    retire(self.stream);
    self.stream = std::move(self.incoming);
    self.sink = self.wanted;
    self.sink_index = self.incoming_view.index;
    self.handover->restart(self.incoming_rate, kChannels, 0);
    self.handover->volume(self.incoming_view.factor, self.incoming_view.muted);
    pa_stream_set_read_callback(s, &PulseCapture::on_read, userdata);
    pa_stream_set_state_callback(s, &PulseCapture::on_running_state, userdata);
    // The volume may have moved since the output was asked about.
    self.look_at_volume();
    on_read(s, bytes, userdata);
  }

  static void on_probe(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    if (self.ended) return;
    const pa_usec_t now = pa_rtclock_now();
    if (!self.probe_out) {
      self.probe_out = true;
      self.probe_sent = now;
      pulse::Operation(
          pa_context_get_server_info(self.connection->context(), &PulseCapture::on_probe_reply, userdata));
    } else if (now - self.probe_sent >= kSilentServer) {
      return self.lose("the server stopped answering");
    }
    pa_context_rttime_restart(self.connection->context(), event, now + kProbeEvery);
  }

  // The server answers; and its answer is a look at the default output too,
  // should an event about it have gone astray.
  static void on_probe_reply(pa_context* context, const pa_server_info* info, void* userdata) {
    static_cast<PulseCapture*>(userdata)->probe_out = false;
    on_server_info(context, info, userdata);
    static_cast<PulseCapture*>(userdata)->ask_latency();
  }

  // How long after the monitor carries the sound it is heard: the output's
  // latency, which the server gives with the port's latency offset in it.
  // A device's buffer fills and drains, so changes of a few milliseconds
  // are not worth telling.
  void ask_latency() {
    pulse::Operation(pa_context_get_sink_info_by_name(connection->context(), sink.c_str(),
                                                      &PulseCapture::on_latency, this));
  }
  static void on_latency(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& self = *static_cast<PulseCapture*>(userdata);
    if (self.ended || eol != 0 || info == nullptr || info->name == nullptr || self.sink != info->name) return;
    const double seconds = static_cast<double>(info->latency) / PA_USEC_PER_SEC;
    if (self.told_latency >= 0 && std::abs(seconds - self.told_latency) < kLatencyStep) return;
    self.told_latency = seconds;
    self.handover->output_latency(seconds);
  }

  // The server ended the stream: its output went away, or the server did.
  static void on_running_state(pa_stream* s, void* self) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
      static_cast<PulseCapture*>(self)->lose("the server ended the stream");
  }

  // A connection the server took and has not answered yet: stop leaves it,
  // for the next start to wait on rather than queue another (Connection::open).
  std::unique_ptr<Connection> unanswered;
  std::unique_ptr<Connection> connection;
  // The streams go before `connection`, under its lock.
  pulse::Stream stream;                         // on the monitor of `sink`
  pulse::Stream incoming;                       // on the monitor of `wanted`, until it flows
  std::string sink;                             // the output captured
  std::string wanted;                           // the default output being moved to
  std::uint32_t sink_index = PA_INVALID_INDEX;  // of `sink`
  std::uint32_t incoming_rate = 0;
  SinkView incoming_view;          // of `wanted`
  std::size_t delivered = 0;       // frames the last read callback took
  int asking = 0;                  // questions about an output not yet fully answered
  bool ended = false;              // lost, or stopping: nothing more to follow
  pa_time_event* probe = nullptr;  // the next question to the server
  bool probe_out = false;          // a question not yet answered
  pa_usec_t probe_sent = 0;
  double told_latency = -1;            // seconds: the output's latency as last told
  std::unique_ptr<Handover> handover;  // from a start to its stop
};

}  // namespace

std::unique_ptr<CaptureBackend> make_pulse_capture() { return std::make_unique<PulseCapture>(); }

}  // namespace glowbeat
