#include "capture/pipewire/pipewire_capture.h"

#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "capture/client_names.h"
#include "capture/handover.h"
#include "capture/pipewire/connection.h"
#include "capture/pipewire/handles.h"
#include "capture/pipewire/output_latency.h"

namespace glowbeat {
namespace {

using namespace std::chrono_literals;

using pipewire::kReplyTimeout;

// The graph runs as often as its most demanding client asks, the player and
// every other client with it. The owner has nothing new to show before a
// hop has come, so the capture asks for a cycle of one hop at the graph's
// rate, never a shorter one, and takes shorter cycles when another client
// asks for them. The rate is the graph's usual one until the format says.
constexpr double kUsualRate = 48000;
constexpr std::uint32_t kChannels = 2;
// With no hop to gather to, hand-overs to the queue a second at most: 10 ms
// of audio each.
constexpr double kPostsPerSecond = 100;

// A look at the capture now and then finds what no event reports: a daemon
// that stopped running the graph, or no output left to follow.
constexpr std::chrono::milliseconds kWatchEvery = 250ms;
constexpr int kStalledAfter = 8;   // looks with no cycle: two seconds
constexpr int kNoOutputAfter = 2;  // looks with no output and no link

CaptureError no_server(const char* why) { return {CaptureFailure::no_server, 0, why}; }
CaptureError no_output(const char* why) { return {CaptureFailure::no_output, 0, why}; }

std::uint32_t id_in(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  if (value == nullptr || *value == '\0') return SPA_ID_INVALID;
  char* end = nullptr;
  const unsigned long id = std::strtoul(value, &end, 10);
  if (*end != '\0' || id >= SPA_ID_INVALID) return SPA_ID_INVALID;
  return static_cast<std::uint32_t>(id);
}

// An output, as PipeWire classes its nodes: a sink, its monitor being what
// the capture reads. Sources (microphones, line inputs) are never one.
bool is_output(std::string_view media_class) { return media_class.starts_with("Audio/Sink"); }

// One capture: the connection, its loop thread and the stream, everything
// one start makes. Its state belongs to the loop thread (or to whoever holds
// the loop's lock); what the data thread's process callback reads is atomic.
class Session {
 public:
  Session(Handover& handover, std::unique_ptr<pipewire::Connection> connection)
      : handover(handover), connection(std::move(connection)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Waits for the stream to run and gives its rate, or the error.
  Started open();

 private:
  struct Link {
    std::uint32_t output_node;
    std::uint32_t input_node;
  };

  static void on_core_info(void* data, const pw_core_info* info);
  static void on_core_done(void* data, std::uint32_t id, int seq);
  static void on_core_error(void* data, std::uint32_t id, int seq, int res, const char* message);
  static void on_global(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                        std::uint32_t version, const spa_dict* props);
  static void on_global_remove(void* data, std::uint32_t id);
  static void on_state(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void on_param(void* data, std::uint32_t id, const spa_pod* param);
  static void on_process(void* data);
  static void on_watch(void* data, std::uint64_t expirations);
  static void on_volume_due(void* data, std::uint64_t expirations);
  static void on_node_info(void* data, const pw_node_info* info);
  static void on_node_param(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                            const spa_pod* param);

  // Under the lock: waits until `done()` holds, the capture failed, or the
  // daemon has not answered for kReplyTimeout.
  std::optional<CaptureError> wait(const std::function<bool()>& done);
  std::optional<CaptureError> failure() const;
  bool connect_stream();
  // Asks the graph for cycles of a hop at `hz`; nothing without a hop.
  void ask_for_cycles(pw_properties* props, double hz) const;
  void follow_links();
  bool has_output() const;
  void watch_volume();
  void tell_volume();
  void tell_volume_soon();
  pw_thread_loop* loop() const { return connection->loop(); }
  void signal() { pw_thread_loop_signal(loop(), false); }
  // The running capture ended; nothing follows.
  void end(const char* why) {
    if (running) handover.lose(why);
  }

  Handover& handover;

  std::unique_ptr<pipewire::Connection> connection;  // first, so that it goes last
  pipewire::Proxy registry;
  pipewire::Stream stream;
  pipewire::Timer watch;
  pipewire::Timer volume_due;   // a new volume, once its audio reaches the capture
  pipewire::Proxy source_node;  // bound to hear of `source`'s volume
  // Before the objects they listen to in destruction, so after them here.
  pipewire::Listener core_listener;
  pipewire::Listener registry_listener;
  pipewire::Listener stream_listener;
  OutputLatency latency{handover};  // binds the output through the core, so goes before it
  pipewire::Listener node_listener;

  // The loop thread's.
  bool running = false;  // open() succeeded
  int sync_seq = -1;
  bool synced = false;
  int core_failure = 0;  // a negative errno from the core, once it failed
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
  bool foreign_link = false;  // something not an output was linked to the stream
  std::map<std::uint32_t, std::string> node_classes;
  std::map<std::uint32_t, Link> links;
  std::uint32_t source = SPA_ID_INVALID;  // the output whose monitor is read
  bool source_gone = false;
  std::uint64_t cycles_seen = 0;
  int ping_seq = -1;  // the last look's question to the daemon, while no cycle runs
  bool ping_answered = true;
  double usual_rate = kUsualRate;    // the daemon's default.clock.rate
  double latency_rate = kUsualRate;  // the rate the cycles asked for are counted at
  int quiet_looks = 0;
  int orphan_looks = 0;
  // The volume of `source` as its node says: whether its monitor carries
  // it (monitor.channel-volumes), the first channel's gain, and muting.
  bool monitor_carries_volume = false;
  double source_gain = 1;
  bool source_muted = false;

  // Shared with the data thread.
  std::atomic<double> rate{0};
  std::atomic<std::uint32_t> channels{kChannels};
  std::atomic<bool> fresh{false};  // the audio that follows starts a fresh analyzer
  std::atomic<std::uint64_t> cycles{0};
  std::atomic<std::uint32_t> cycle_frames{0};  // in the last graph cycle
};

Session::~Session() {
  {
    pipewire::Locked locked(loop());
    running = false;  // what follows is no loss
    // Waits for a process callback under way on the data thread: none
    // starts after this.
    if (stream) pw_stream_disconnect(stream.get());
  }
  // The loop thread ends here, and with it every other callback; what is
  // left goes in the reverse order of its members, listeners first.
  pw_thread_loop_stop(loop());
}

Started Session::open() {
  static const pw_core_events core_events = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.info = on_core_info;
    events.done = on_core_done;
    events.error = on_core_error;
    return events;
  }();
  static const pw_registry_events registry_events = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = on_global;
    events.global_remove = on_global_remove;
    return events;
  }();

  pipewire::Locked locked(loop());
  if (connection->usual_rate() > 0) usual_rate = connection->usual_rate();
  pw_core* core = connection->core();
  pw_core_add_listener(core, core_listener.get(), &core_events, this);
  registry.reset(reinterpret_cast<pw_proxy*>(pw_core_get_registry(core, PW_VERSION_REGISTRY, 0)));
  if (!registry) return {0, no_server("the PipeWire daemon gives no registry")};
  pw_registry_add_listener(reinterpret_cast<pw_registry*>(registry.get()), registry_listener.get(),
                           &registry_events, this);

  // Once the daemon answers this, the registry has listed every object.
  sync_seq = pw_core_sync(core, PW_ID_CORE, 0);
  if (auto error = wait([this] { return synced; })) return {0, error};
  if (!has_output()) return {0, no_output("PipeWire has no audio output")};

  if (!connect_stream()) return {0, no_output("no capture stream could be connected")};
  // It runs whenever the output does. With nothing playing the output may
  // sleep, and the stream, linked to it, waits paused with no format until
  // sound comes: its rate is the graph's usual one until then, and the
  // format's own rate comes before the first block.
  if (auto error = wait([this] {
        if (state == PW_STREAM_STATE_STREAMING) return rate.load() > 0;
        return state == PW_STREAM_STATE_PAUSED && (rate.load() > 0 || source != SPA_ID_INVALID);
      })) {
    return {0, error};
  }
  const double given = rate.load() > 0 ? rate.load() : usual_rate;

  pw_loop* events = pw_thread_loop_get_loop(loop());
  volume_due = pipewire::Timer(events, pw_loop_add_timer(events, on_volume_due, this));
  watch = pipewire::Timer(events, pw_loop_add_timer(events, on_watch, this));
  if (watch) {
    timespec every{0, std::chrono::nanoseconds(kWatchEvery).count()};
    pw_loop_update_timer(events, watch.get(), &every, &every, false);
  }
  running = true;
  return {given, std::nullopt};
}

bool Session::connect_stream() {
  static const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state;
    events.param_changed = on_param;
    events.process = on_process;
    return events;
  }();

  // A capture of a sink: the session manager links it to the default
  // output's monitor and moves it when the default changes. No target of
  // our own, so that it follows. It monitors an output: session managers
  // show no microphone in use and never switch a headset to the profile
  // that has one for it. Its links are passive: it never keeps an output
  // awake that would sleep without it, and runs whenever the output does.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music",
      PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_STREAM_MONITOR, "true", PW_KEY_NODE_PASSIVE, "true",
      PW_KEY_APP_NAME, kClientName, PW_KEY_MEDIA_NAME, kStreamName, nullptr);
  if (props == nullptr) return false;
  latency_rate = usual_rate;
  ask_for_cycles(props, latency_rate);
  stream.reset(pw_stream_new(connection->core(), kStreamName, props));  // takes props
  if (!stream) return false;
  pw_stream_add_listener(stream.get(), stream_listener.get(), &stream_events, this);

  // Float stereo at whatever rate the graph runs: the stream converts the
  // output's own layout, and its rate is what open() gives.
  std::uint8_t buffer[512];
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.channels = kChannels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  return pw_stream_connect(stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) >= 0;
}

void Session::ask_for_cycles(pw_properties* props, double hz) const {
  const std::size_t hop = handover.hop();
  if (hop == 0 || hz <= 0) return;
  pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%zu/%u", hop, static_cast<unsigned>(hz));
}

std::optional<CaptureError> Session::failure() const {
  if (core_failure != 0) return no_server("the PipeWire daemon ended the connection");
  if (state == PW_STREAM_STATE_ERROR) return no_output("the capture stream failed");
  if (foreign_link) return no_output("something not an output was linked to the capture");
  return std::nullopt;
}

std::optional<CaptureError> Session::wait(const std::function<bool()>& done) {
  timespec deadline{};
  pw_thread_loop_get_time(loop(), &deadline, kReplyTimeout.count());
  for (;;) {
    if (auto error = failure()) return error;
    if (done()) return std::nullopt;
    if (pw_thread_loop_timed_wait_full(loop(), &deadline) == -ETIMEDOUT) {
      if (auto error = failure()) return error;
      if (done()) return std::nullopt;
      return CaptureError{CaptureFailure::timed_out, 0, "the PipeWire daemon did not answer in time"};
    }
  }
}

bool Session::has_output() const {
  for (const auto& [id, media_class] : node_classes) {
    if (is_output(media_class)) return true;
  }
  return false;
}

// The links into the stream show which output it reads, and a new one a
// move to another output, whose audio starts a fresh analyzer.
void Session::follow_links() {
  const std::uint32_t self = stream ? pw_stream_get_node_id(stream.get()) : SPA_ID_INVALID;
  if (self == SPA_ID_INVALID) return;
  for (const auto& [id, link] : links) {
    if (link.input_node != self) continue;
    const auto found = node_classes.find(link.output_node);
    if (found == node_classes.end() || !is_output(found->second)) {
      // Whatever linked it there, a source is never captured.
      foreign_link = true;
      end("something not an output was linked to the capture");
      signal();
      return;
    }
    if (link.output_node != source || source_gone) {
      if (source != SPA_ID_INVALID) fresh.store(true, std::memory_order_release);
      source = link.output_node;
      source_gone = false;
      watch_volume();
    }
    latency.follow(reinterpret_cast<pw_registry*>(registry.get()), source, rate.load());
  }
}

void Session::on_core_info(void* data, const pw_core_info* info) {
  auto& self = *static_cast<Session*>(data);
  const char* value = info->props != nullptr ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
  const double hz = value != nullptr ? std::strtod(value, nullptr) : 0;
  if (hz > 0 && std::isfinite(hz)) self.usual_rate = hz;
}

// Binds the output now read, to hear of its volume: its info says whether the
// monitor carries the volume, its Props param what the volume is. Until it
// answers, the gain of the output before stays.
void Session::watch_volume() {
  static const pw_node_events node_events = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = on_node_info;
    events.param = on_node_param;
    return events;
  }();
  node_listener.remove();
  source_node.reset();
  monitor_carries_volume = false;
  source_gain = 1;
  source_muted = false;
  if (!registry || source == SPA_ID_INVALID) return;
  source_node.reset(static_cast<pw_proxy*>(pw_registry_bind(
      reinterpret_cast<pw_registry*>(registry.get()), source, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
  if (!source_node) return;
  auto* node = reinterpret_cast<pw_node*>(source_node.get());
  pw_node_add_listener(node, node_listener.get(), &node_events, this);
  std::uint32_t wanted[] = {SPA_PARAM_Props};
  pw_node_subscribe_params(node, wanted, 1);
}

// At no volume the output is as good as muted, whether or not the monitor
// carries the volume.
void Session::tell_volume() {
  handover.volume(monitor_carries_volume ? source_gain : 1.0, source_muted || !(source_gain > 0));
}

void Session::on_node_info(void* data, const pw_node_info* info) {
  auto& self = *static_cast<Session*>(data);
  if (info == nullptr || (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
  const char* carries =
      info->props != nullptr ? spa_dict_lookup(info->props, "monitor.channel-volumes") : nullptr;
  self.monitor_carries_volume = carries != nullptr && spa_atob(carries);
  self.tell_volume();
}

// The output's Props: its volume, the volume of each channel and whether it
// is muted. The first channel, the one the display shows, is the left one.
void Session::on_node_param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                            const spa_pod* param) {
  auto& self = *static_cast<Session*>(data);
  if (id != SPA_PARAM_Props || param == nullptr || !spa_pod_is_object(param)) return;
  float master = 1;
  bool muted = false, any = false;
  float volumes[SPA_AUDIO_MAX_CHANNELS];
  std::uint32_t positions[SPA_AUDIO_MAX_CHANNELS];
  std::uint32_t n_volumes = 0, n_positions = 0;
  const auto* object = reinterpret_cast<const spa_pod_object*>(param);
  const spa_pod_prop* prop;
  SPA_POD_OBJECT_FOREACH(object, prop) {
    switch (prop->key) {
      case SPA_PROP_volume:
        any = spa_pod_get_float(&prop->value, &master) >= 0 || any;
        break;
      case SPA_PROP_mute:
        any = spa_pod_get_bool(&prop->value, &muted) >= 0 || any;
        break;
      case SPA_PROP_channelVolumes:
        n_volumes = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, SPA_AUDIO_MAX_CHANNELS);
        any = any || n_volumes > 0;
        break;
      case SPA_PROP_channelMap:
        n_positions = spa_pod_copy_array(&prop->value, SPA_TYPE_Id, positions, SPA_AUDIO_MAX_CHANNELS);
        break;
      default:
        break;
    }
  }
  // The adapter tells more than one Props; those without a volume say nothing of it.
  if (!any) return;
  float channel = 1;
  if (n_volumes > 0) {
    channel = volumes[0];
    for (std::uint32_t i = 0; i < n_positions && i < n_volumes; ++i) {
      if (positions[i] == SPA_AUDIO_CHANNEL_FL) channel = volumes[i];
    }
  }
  self.source_gain = static_cast<double>(master) * channel;
  self.source_muted = muted;
  self.tell_volume_soon();
}

// The output says its new volume as it is set, and applies it from its next
// graph cycle on, whose audio reaches the capture a cycle later: the gain
// follows one cycle on, so that it meets the audio it belongs to. Before
// the stream runs there is no audio to meet.
void Session::tell_volume_soon() {
  const std::uint32_t frames = cycle_frames.load(std::memory_order_relaxed);
  const double hz = rate.load(std::memory_order_relaxed);
  if (!volume_due || frames == 0 || !(hz > 0)) return tell_volume();
  const auto wait = static_cast<std::int64_t>(1e9 * frames / hz);
  timespec once{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
  timespec never{0, 0};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop()), volume_due.get(), &once, &never, false);
}

void Session::on_volume_due(void* data, std::uint64_t) { static_cast<Session*>(data)->tell_volume(); }

void Session::on_core_done(void* data, std::uint32_t id, int seq) {
  auto& self = *static_cast<Session*>(data);
  if (id == PW_ID_CORE && seq == self.sync_seq) {
    self.synced = true;
    self.signal();
  }
  if (id == PW_ID_CORE && seq == self.ping_seq) self.ping_answered = true;
}

// The daemon went away (EPIPE) or refused the client: the connection is
// over. Errors about other objects reach them as their own (the stream's
// as its state).
void Session::on_core_error(void* data, std::uint32_t id, int, int res, const char*) {
  auto& self = *static_cast<Session*>(data);
  if (id != PW_ID_CORE) return;
  self.core_failure = res < 0 ? res : -EIO;
  self.end("the PipeWire daemon ended the connection");
  self.signal();
}

void Session::on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* props) {
  auto& self = *static_cast<Session*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char* media_class = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
    self.node_classes[id] = media_class != nullptr ? media_class : "";
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    self.links[id] = Link{id_in(props, PW_KEY_LINK_OUTPUT_NODE), id_in(props, PW_KEY_LINK_INPUT_NODE)};
    self.follow_links();
  }
}

void Session::on_global_remove(void* data, std::uint32_t id) {
  auto& self = *static_cast<Session*>(data);
  self.node_classes.erase(id);
  self.links.erase(id);
  // Ids come back into use: an output made later may get this one.
  if (id == self.source) self.source_gone = true;
}

void Session::on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto& self = *static_cast<Session*>(data);
  self.state = state;
  if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) self.follow_links();
  // The daemon or the session manager removed the stream.
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
    self.end("the capture stream was removed");
  self.signal();
}

void Session::on_param(void* data, std::uint32_t id, const spa_pod* param) {
  auto& self = *static_cast<Session*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  std::uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_audio ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_audio_info_raw info{};
  if (spa_format_audio_raw_parse(param, &info) < 0 || info.rate == 0 || info.channels == 0) return;
  self.channels.store(info.channels, std::memory_order_relaxed);
  self.rate.store(info.rate, std::memory_order_relaxed);
  // A hop at another rate is another time: ask again, or the graph runs
  // at a cycle shorter than the hop (940 frames at 44.1 kHz round down to
  // 512) or longer.
  if (info.rate != self.latency_rate && self.handover.hop() > 0) {
    self.latency_rate = info.rate;
    if (pw_properties* asked = pw_properties_new(nullptr, nullptr)) {
      self.ask_for_cycles(asked, info.rate);
      pw_stream_update_properties(self.stream.get(), &asked->dict);
      pw_properties_free(asked);
    }
  }
  self.fresh.store(true, std::memory_order_release);
  self.signal();
}

// On the data thread, once a graph cycle: takes the cycle's samples off the
// buffer, which goes back at once, and hands them to the queue once a hop
// (or, with none, about 10 ms) has gathered. The graph runs as often as its
// most demanding client asks; the queue need not wake more often than its
// owner makes use of.
void Session::on_process(void* data) {
  auto& self = *static_cast<Session*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(self.stream.get());
  if (buffer == nullptr) return;
  // What gathered before a move or a new format belongs to the output before.
  if (self.fresh.load(std::memory_order_relaxed) && self.fresh.exchange(false, std::memory_order_acq_rel)) {
    const double hz = self.rate.load(std::memory_order_relaxed);
    self.handover.restart(hz, self.channels.load(std::memory_order_relaxed),
                          static_cast<std::size_t>(std::ceil(hz / kPostsPerSecond)));
  }
  bool due = false;
  std::size_t count = 0;
  const spa_data& plane = buffer->buffer->datas[0];
  if (plane.data != nullptr && plane.chunk != nullptr) {
    const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
    const std::uint32_t bytes = std::min(plane.chunk->size, plane.maxsize - offset);
    const auto* first = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(plane.data) + offset);
    count = bytes / sizeof(float);
    due = self.handover.gather(first, count);
  }
  pw_stream_queue_buffer(self.stream.get(), buffer);
  self.cycles.fetch_add(1, std::memory_order_relaxed);
  self.cycle_frames.store(static_cast<std::uint32_t>(count / self.channels.load(std::memory_order_relaxed)),
                          std::memory_order_relaxed);
  self.handover.arrived(count / self.channels.load(std::memory_order_relaxed));
  if (due) self.handover.flush();
}

void Session::on_watch(void* data, std::uint64_t) {
  auto& self = *static_cast<Session*>(data);
  if (!self.running) return;
  const std::uint64_t now = self.cycles.load(std::memory_order_relaxed);
  if (self.state == PW_STREAM_STATE_STREAMING) {
    self.quiet_looks = now == self.cycles_seen ? self.quiet_looks + 1 : 0;
  } else {
    // Paused while its output sleeps, the stream has no cycles to count:
    // the daemon's answers show that it still runs.
    self.quiet_looks = self.ping_answered ? 0 : self.quiet_looks + 1;
    if (self.ping_answered) {
      self.ping_answered = false;
      self.ping_seq = pw_core_sync(self.connection->core(), PW_ID_CORE, 0);
    }
  }
  self.cycles_seen = now;

  const std::uint32_t node = pw_stream_get_node_id(self.stream.get());
  bool linked = false;
  for (const auto& [id, link] : self.links) linked = linked || link.input_node == node;
  self.orphan_looks = !linked && !self.has_output() ? self.orphan_looks + 1 : 0;

  if (self.quiet_looks >= kStalledAfter) self.end("the PipeWire daemon stopped running the graph");
  if (self.orphan_looks >= kNoOutputAfter) self.end("no output is left to follow");
}

// One capture at a time; each start makes a session of its own, on a
// connection of its own or on the one an earlier start left unanswered.
class PipeWireCapture final : public CaptureBackend {
 public:
  ~PipeWireCapture() override { stop(); }

  Started start(SerialQueue& queue, CaptureHandlers handlers) override {
    stop();
    std::unique_ptr<pipewire::Connection> connection;
    if (auto error = pipewire::Connection::open(kClientName, connection, unanswered)) return {0, error};
    handover = std::make_unique<Handover>(queue, std::move(handlers));
    session = std::make_unique<Session>(*handover, std::move(connection));
    return session->open();
  }

  void stop() override {
    session.reset();  // its threads end here
    handover.reset();
  }

 private:
  // Kept past a stop: a connection the daemon has not answered closes
  // itself once it is answered, and a new one made meanwhile would wait in
  // the same queue.
  std::unique_ptr<pipewire::Connection> unanswered;
  std::unique_ptr<Handover> handover;
  std::unique_ptr<Session> session;  // after `handover`, so that it goes first
};

}  // namespace

std::unique_ptr<CaptureBackend> make_pipewire_capture() { return std::make_unique<PipeWireCapture>(); }

}  // namespace glowbeat
