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
#include <vector>

#include "capture/client_names.h"
#include "capture/handover.h"
#include "capture/pipewire/connection.h"
#include "capture/pipewire/default_output.h"
#include "capture/pipewire/handles.h"
#include "capture/pipewire/output_latency.h"

namespace glowbeat {
namespace {

using namespace std::chrono_literals;

using pipewire::kReplyTimeout;
using Clock = std::chrono::steady_clock;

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

// At a change of the default output the capture opens a stream of its own
// on the new output's monitor, aimed at it (target.object), and reads on
// from the old one until the new one gives audio, so that frames never stop
// for the change. The session manager neither moves nor relinks any of its
// streams (node.dont-reconnect): it would do so at every change of default
// and leave the stream out of the graph in between. It removes such a
// stream once its output goes, which is no loss while the default moves on.
//
// A stream is passive, so that an output with nothing playing sleeps as it
// would with no capture. Yet a passive stream's output stops at once when
// its player moves away, and the old stream would read nothing while the
// new one is on its way. So a stream opened at a change keeps its output
// awake; once the default has stayed put for kSettleLooks, a passive stream
// on the same output takes its place the same way, and the output may sleep.
constexpr int kSettleLooks = 4;   // a second
constexpr int kPendingLooks = 8;  // two seconds for a new stream to give audio
constexpr int kCyclesBeforeTakeover = 2;

class Session;

// One stream on one output's monitor. A session reads from one and, while the
// default output changes, has at most one more on its way to the newest
// default. Its state is the loop thread's, but for its atomics.
struct Reader {
  Reader(Session& session, std::uint64_t serial, std::string target, bool passive)
      : session(session), serial(serial), target(std::move(target)), passive(passive) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Session& session;
  const std::uint64_t serial;  // never given twice, unlike an address
  const std::string target;    // the output's node name; empty: the session manager's choice
  const bool passive;

  pipewire::Stream stream;
  pipewire::Listener listener;  // after `stream`, so that it goes first

  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
  bool retired = false;                   // on its way out: its events say nothing any more
  bool dead = false;                      // removed with the output it read
  std::uint32_t source = SPA_ID_INVALID;  // the output whose monitor it reads
  bool source_gone = false;
  double latency_rate = kUsualRate;  // the rate the cycles asked for are counted at
  int looks = 0;                     // of the watch, since it was made or began to read
  int cycles_heard = 0;              // the data thread's: cycles with audio before it read

  // Shared with the data thread.
  std::atomic<double> rate{0};
  std::atomic<std::uint32_t> channels{kChannels};
  std::atomic<bool> fresh{false};  // the audio that follows starts a fresh analyzer
};

// One capture: the connection, its loop thread and the streams, everything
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
  struct Node {
    std::string media_class;
    std::string name;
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
  static void on_review(void* data, std::uint64_t count);
  static void on_volume_due(void* data, std::uint64_t expirations);
  static void on_node_info(void* data, const pw_node_info* info);
  static void on_node_param(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                            const spa_pod* param);

  // Under the lock: waits until `done()` holds, the capture failed, or the
  // daemon has not answered for kReplyTimeout.
  std::optional<CaptureError> wait(const std::function<bool()>& done);
  std::optional<CaptureError> failure() const;
  std::optional<CaptureError> sync();
  // A stream on `target`'s monitor (the session manager's choice when empty).
  std::unique_ptr<Reader> open_reader(const std::string& target, bool passive);
  // Asks the graph for cycles of a hop at `hz`; nothing without a hop.
  void ask_for_cycles(pw_properties* props, double hz) const;
  // The default output changed, or the stream read went: a stream on its way
  // to the newest default, unless it is the output read.
  void aim();
  // The stream on its way reads from here on.
  void promote();
  // Lets go of a stream: it goes from the loop's next turn, outside its own
  // callbacks.
  void retire(std::unique_ptr<Reader>& reader);
  std::string output_of(const Reader& reader) const;
  bool names_output(const std::string& name) const;
  void follow_links(Reader& reader);
  bool has_output() const;
  void watch_volume();
  void tell_volume();
  void tell_volume_soon();
  // On the data thread: whether the stream read has had no cycle for
  // longer than a cycle and a half.
  bool reading_stopped() const;
  pw_thread_loop* loop() const { return connection->loop(); }
  void signal() { pw_thread_loop_signal(loop(), false); }
  // The running capture ended; nothing follows.
  void end(const char* why) {
    if (running) handover.lose(why);
  }

  Handover& handover;

  std::unique_ptr<pipewire::Connection> connection;  // first, so that it goes last
  pipewire::Proxy registry;
  pipewire::Timer watch;
  pipewire::Timer review;       // retires streams and takes up the new one, on the loop thread
  pipewire::Timer volume_due;   // a new volume, once its audio reaches the capture
  pipewire::Proxy source_node;  // bound to hear of `source`'s volume
  // Before the objects they listen to in destruction, so after them here.
  pipewire::Listener core_listener;
  pipewire::Listener registry_listener;
  pipewire::DefaultOutput defaults{[this] { aim(); }};
  OutputLatency latency{handover};  // binds the output through the core, so goes before it
  pipewire::Listener node_listener;
  // The streams go before everything their callbacks use.
  std::unique_ptr<Reader> current;   // the one read
  std::unique_ptr<Reader> incoming;  // on its way to the newest default
  std::vector<std::unique_ptr<Reader>> retired;

  // The loop thread's.
  bool running = false;  // open() succeeded
  int sync_seq = -1;
  bool synced = false;
  int core_failure = 0;       // a negative errno from the core, once it failed
  bool foreign_link = false;  // something not an output was linked to a stream
  std::map<std::uint32_t, Node> nodes;
  std::map<std::uint32_t, Link> links;
  std::uint64_t serials = 0;
  std::uint32_t source = SPA_ID_INVALID;  // the output whose volume and latency are followed
  std::uint64_t cycles_seen = 0;
  int ping_seq = -1;  // the last look's question to the daemon, while no cycle runs
  bool ping_answered = true;
  double usual_rate = kUsualRate;  // the daemon's default.clock.rate
  int quiet_looks = 0;
  int orphan_looks = 0;
  // The volume of `source` as its node says: whether its monitor carries
  // it (monitor.channel-volumes), the first channel's gain, and muting.
  bool monitor_carries_volume = false;
  double source_gain = 1;
  bool source_muted = false;

  // Shared with the data thread.
  std::atomic<std::uint64_t> feeding{0};    // the serial of the stream whose audio is gathered
  std::atomic<std::uint64_t> successor{0};  // of the one that takes over once it gives audio
  // Held while a process callback gathers. Streams of one client run on one
  // data thread unless the client's configuration gives it more; then one
  // stream's cycle is skipped rather than two gathering at once. Never waited on.
  std::atomic<bool> gathering{false};
  std::atomic<double> rate{0};  // of the audio gathered
  std::atomic<std::uint64_t> cycles{0};
  std::atomic<std::uint32_t> cycle_frames{0};  // in the last graph cycle
  std::atomic<Clock::rep> last_cycle{0};       // when the last cycle was gathered
};

Session::~Session() {
  {
    pipewire::Locked locked(loop());
    running = false;  // what follows is no loss
    // Waits for a process callback under way on the data thread: none
    // starts after this.
    for (Reader* reader : {current.get(), incoming.get()}) {
      if (reader != nullptr && reader->stream) pw_stream_disconnect(reader->stream.get());
    }
    for (auto& reader : retired) {
      if (reader->stream) pw_stream_disconnect(reader->stream.get());
    }
  }
  // The loop thread ends here, and with it every other callback; what is
  // left goes in the reverse order of its members, streams first.
  pw_thread_loop_stop(loop());
}

std::optional<CaptureError> Session::sync() {
  synced = false;
  sync_seq = pw_core_sync(connection->core(), PW_ID_CORE, 0);
  return wait([this] { return synced; });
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

  // Once the daemon answers this, the registry has listed every object; once
  // it answers again, the default metadata bound meanwhile has said its keys.
  if (auto error = sync()) return {0, error};
  if (!has_output()) return {0, no_output("PipeWire has no audio output")};
  if (defaults.bound()) {
    if (auto error = sync()) return {0, error};
  }

  pw_loop* events = pw_thread_loop_get_loop(loop());
  review = pipewire::Timer(events, pw_loop_add_event(events, on_review, this));
  volume_due = pipewire::Timer(events, pw_loop_add_timer(events, on_volume_due, this));
  watch = pipewire::Timer(events, pw_loop_add_timer(events, on_watch, this));
  if (!review) return {0, no_server("no PipeWire event could be made")};

  current = open_reader(defaults.name(), true);
  if (!current) return {0, no_output("no capture stream could be connected")};
  feeding.store(current->serial, std::memory_order_release);
  // It runs whenever the output does. With nothing playing the output may
  // sleep, and the stream, linked to it, waits paused with no format until
  // sound comes: its rate is the graph's usual one until then, and the
  // format's own rate comes before the first block.
  if (auto error = wait([this] {
        if (!current) return false;
        const double hz = current->rate.load();
        if (current->state == PW_STREAM_STATE_STREAMING) return hz > 0;
        return current->state == PW_STREAM_STATE_PAUSED && (hz > 0 || current->source != SPA_ID_INVALID);
      })) {
    return {0, error};
  }
  const double given = current->rate.load() > 0 ? current->rate.load() : usual_rate;

  if (watch) {
    timespec every{0, std::chrono::nanoseconds(kWatchEvery).count()};
    pw_loop_update_timer(events, watch.get(), &every, &every, false);
  }
  running = true;
  return {given, std::nullopt};
}

std::unique_ptr<Reader> Session::open_reader(const std::string& target, bool passive) {
  static const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state;
    events.param_changed = on_param;
    events.process = on_process;
    return events;
  }();

  // A capture of a sink, never of a source. It monitors an output: session
  // managers show no microphone in use and never switch a headset to the
  // profile that has one for it. Aimed at its output and never moved or
  // relinked: the capture follows the default itself.
  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                        "Music", PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_STREAM_MONITOR, "true",
                        PW_KEY_NODE_PASSIVE, passive ? "true" : "false", PW_KEY_NODE_DONT_RECONNECT, "true",
                        PW_KEY_APP_NAME, kClientName, PW_KEY_MEDIA_NAME, kStreamName, nullptr);
  if (props == nullptr) return nullptr;
  if (!target.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
  auto reader = std::make_unique<Reader>(*this, ++serials, target, passive);
  reader->latency_rate = usual_rate;
  ask_for_cycles(props, reader->latency_rate);
  reader->stream.reset(pw_stream_new(connection->core(), kStreamName, props));  // takes props
  if (!reader->stream) return nullptr;
  pw_stream_add_listener(reader->stream.get(), reader->listener.get(), &stream_events, reader.get());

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
  if (pw_stream_connect(reader->stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0)
    return nullptr;
  return reader;
}

void Session::ask_for_cycles(pw_properties* props, double hz) const {
  const std::size_t hop = handover.hop();
  if (hop == 0 || hz <= 0) return;
  pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%zu/%u", hop, static_cast<unsigned>(hz));
}

std::optional<CaptureError> Session::failure() const {
  if (core_failure != 0) return no_server("the PipeWire daemon ended the connection");
  if (foreign_link) return no_output("something not an output was linked to the capture");
  if (current && current->state == PW_STREAM_STATE_ERROR) return no_output("the capture stream failed");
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
  for (const auto& [id, node] : nodes) {
    if (is_output(node.media_class)) return true;
  }
  return false;
}

bool Session::names_output(const std::string& name) const {
  for (const auto& [id, node] : nodes) {
    if (is_output(node.media_class) && node.name == name) return true;
  }
  return false;
}

std::string Session::output_of(const Reader& reader) const {
  if (!reader.target.empty()) return reader.target;
  const auto found = nodes.find(reader.source);
  return found != nodes.end() && !reader.source_gone ? found->second.name : "";
}

void Session::aim() {
  const std::string& wanted = defaults.name();
  if (wanted.empty() || !current) return;
  // It may name an output already gone: the session manager says the next
  // one soon after.
  if (!names_output(wanted)) return;
  if (!current->dead && output_of(*current) == wanted) {
    // Back to the output read: whatever was on its way goes, and the
    // default has moved since the stream read began.
    if (incoming) retire(incoming);
    current->looks = 0;
    return;
  }
  if (incoming && incoming->target == wanted && !incoming->passive) return;
  if (incoming) retire(incoming);
  incoming = open_reader(wanted, false);
  if (!incoming) return;
  successor.store(incoming->serial, std::memory_order_release);
  // Nothing to read on from: the new one reads as soon as it can.
  if (current->dead) promote();
}

void Session::promote() {
  if (!incoming) return;
  if (current) retire(current);
  current = std::move(incoming);
  current->looks = 0;
  successor.store(0, std::memory_order_release);
  if (feeding.exchange(current->serial, std::memory_order_acq_rel) != current->serial)
    current->fresh.store(true, std::memory_order_release);
  follow_links(*current);
}

void Session::retire(std::unique_ptr<Reader>& reader) {
  if (!reader) return;
  reader->retired = true;
  std::uint64_t serial = reader->serial;
  successor.compare_exchange_strong(serial, 0, std::memory_order_acq_rel);
  retired.push_back(std::move(reader));
  pw_loop_signal_event(pw_thread_loop_get_loop(loop()), review.get());
}

// Once the stream on its way has given audio, it reads; the streams let go
// of go here, where none of their callbacks runs.
void Session::on_review(void* data, std::uint64_t) {
  auto& self = *static_cast<Session*>(data);
  if (self.incoming && self.feeding.load(std::memory_order_acquire) == self.incoming->serial) self.promote();
  self.retired.clear();
}

// The links into a stream show which output it reads, and for the one read,
// a move to another output, whose audio starts a fresh analyzer.
void Session::follow_links(Reader& reader) {
  const std::uint32_t self = reader.stream ? pw_stream_get_node_id(reader.stream.get()) : SPA_ID_INVALID;
  if (self == SPA_ID_INVALID || reader.retired) return;
  for (const auto& [id, link] : links) {
    if (link.input_node != self) continue;
    const auto found = nodes.find(link.output_node);
    if (found == nodes.end() || !is_output(found->second.media_class)) {
      // Whatever linked it there, a source is never captured.
      foreign_link = true;
      end("something not an output was linked to the capture");
      signal();
      return;
    }
    if (link.output_node != reader.source || reader.source_gone) {
      if (&reader == current.get()) {
        if (reader.source != SPA_ID_INVALID) reader.fresh.store(true, std::memory_order_release);
        source = SPA_ID_INVALID;
      }
      reader.source = link.output_node;
      reader.source_gone = false;
    }
  }
  if (&reader != current.get() || reader.source == SPA_ID_INVALID) return;
  if (reader.source != source) {
    source = reader.source;
    watch_volume();
  }
  latency.follow(reinterpret_cast<pw_registry*>(registry.get()), source, reader.rate.load());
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
// as its state). A session manager that removed a stream whose output went
// says so once the stream's node is gone, and then the daemon tells it to
// every object of ours it cannot match, the core among them (seen with
// WirePlumber 0.4): that word (ENOENT) is no end of the connection, and the
// stream's own removal has been told already.
void Session::on_core_error(void* data, std::uint32_t id, int, int res, const char*) {
  auto& self = *static_cast<Session*>(data);
  if (id != PW_ID_CORE || res == -ENOENT) return;
  self.core_failure = res < 0 ? res : -EIO;
  self.end("the PipeWire daemon ended the connection");
  self.signal();
}

void Session::on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* props) {
  auto& self = *static_cast<Session*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char* media_class = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
    const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
    self.nodes[id] = Node{media_class != nullptr ? media_class : "", name != nullptr ? name : ""};
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    self.links[id] = Link{id_in(props, PW_KEY_LINK_OUTPUT_NODE), id_in(props, PW_KEY_LINK_INPUT_NODE)};
    for (Reader* reader : {self.current.get(), self.incoming.get()}) {
      if (reader != nullptr) self.follow_links(*reader);
    }
  } else {
    self.defaults.offer(reinterpret_cast<pw_registry*>(self.registry.get()), id, type, props);
  }
}

void Session::on_global_remove(void* data, std::uint32_t id) {
  auto& self = *static_cast<Session*>(data);
  self.nodes.erase(id);
  self.links.erase(id);
  self.defaults.forget(id);
  // Ids come back into use: an output made later may get this one.
  for (Reader* reader : {self.current.get(), self.incoming.get()}) {
    if (reader != nullptr && id == reader->source) reader->source_gone = true;
  }
  if (id == self.source) self.source = SPA_ID_INVALID;
}

void Session::on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto& reader = *static_cast<Reader*>(data);
  Session& self = reader.session;
  if (reader.retired) return;
  reader.state = state;
  if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) self.follow_links(reader);
  const bool removed = state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED;
  if (removed && self.running) {
    if (&reader == self.incoming.get()) {
      // Its output went before it read, or was never there: the capture
      // stays where it is until the default moves again.
      self.retire(self.incoming);
    } else if (&reader == self.current.get() && (reader.source_gone || !self.names_output(reader.target))) {
      // The session manager removes a stream whose output went; the
      // default moves on to another output, or there is none left.
      reader.dead = true;
      if (self.incoming) {
        self.promote();
      } else {
        self.aim();
      }
    } else if (&reader == self.current.get()) {
      // The daemon or the session manager removed the stream itself.
      self.end("the capture stream was removed");
    }
  }
  self.signal();
}

void Session::on_param(void* data, std::uint32_t id, const spa_pod* param) {
  auto& reader = *static_cast<Reader*>(data);
  Session& self = reader.session;
  if (id != SPA_PARAM_Format || param == nullptr || reader.retired) return;
  std::uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_audio ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_audio_info_raw info{};
  if (spa_format_audio_raw_parse(param, &info) < 0 || info.rate == 0 || info.channels == 0) return;
  reader.channels.store(info.channels, std::memory_order_relaxed);
  reader.rate.store(info.rate, std::memory_order_relaxed);
  // A hop at another rate is another time: ask again, or the graph runs
  // at a cycle shorter than the hop (940 frames at 44.1 kHz round down to
  // 512) or longer.
  if (info.rate != reader.latency_rate && self.handover.hop() > 0) {
    reader.latency_rate = info.rate;
    if (pw_properties* asked = pw_properties_new(nullptr, nullptr)) {
      self.ask_for_cycles(asked, info.rate);
      pw_stream_update_properties(reader.stream.get(), &asked->dict);
      pw_properties_free(asked);
    }
  }
  reader.fresh.store(true, std::memory_order_release);
  self.signal();
}

// On the data thread, once a graph cycle of one stream: takes the cycle's
// samples off the buffer, which goes back at once, and hands them to the
// queue once a hop (or, with none, about 10 ms) has gathered. The graph runs
// as often as its most demanding client asks; the queue need not wake more
// often than its owner makes use of. Only the stream read gathers; the one
// on its way to a new output takes its place with its first audio.
void Session::on_process(void* data) {
  auto& reader = *static_cast<Reader*>(data);
  Session& self = reader.session;
  pw_buffer* buffer = pw_stream_dequeue_buffer(reader.stream.get());
  if (buffer == nullptr) return;
  if (self.gathering.exchange(true, std::memory_order_acquire)) {
    pw_stream_queue_buffer(reader.stream.get(), buffer);
    return;
  }
  const spa_data& plane = buffer->buffer->datas[0];
  const bool audio = plane.data != nullptr && plane.chunk != nullptr && plane.chunk->size > 0;
  if (self.feeding.load(std::memory_order_acquire) != reader.serial) {
    // Its first cycle often comes alone, the next skipped while its
    // output's graph settles: the old stream reads on until the second,
    // unless it has stopped (its output sleeps once its player went).
    if (!audio || self.successor.load(std::memory_order_acquire) != reader.serial ||
        (++reader.cycles_heard < kCyclesBeforeTakeover && !self.reading_stopped())) {
      self.gathering.store(false, std::memory_order_release);
      pw_stream_queue_buffer(reader.stream.get(), buffer);
      return;
    }
    self.feeding.store(reader.serial, std::memory_order_release);
    reader.fresh.store(true, std::memory_order_release);
    pw_loop_signal_event(pw_thread_loop_get_loop(self.loop()), self.review.get());
  }
  // What gathered before a move or a new format belongs to the output before.
  if (reader.fresh.load(std::memory_order_relaxed) &&
      reader.fresh.exchange(false, std::memory_order_acq_rel)) {
    const double hz = reader.rate.load(std::memory_order_relaxed);
    self.rate.store(hz, std::memory_order_relaxed);
    self.handover.restart(hz, reader.channels.load(std::memory_order_relaxed),
                          static_cast<std::size_t>(std::ceil(hz / kPostsPerSecond)));
  }
  bool due = false;
  std::size_t count = 0;
  if (plane.data != nullptr && plane.chunk != nullptr) {
    const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
    const std::uint32_t bytes = std::min(plane.chunk->size, plane.maxsize - offset);
    const auto* first = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(plane.data) + offset);
    count = bytes / sizeof(float);
    due = self.handover.gather(first, count);
  }
  pw_stream_queue_buffer(reader.stream.get(), buffer);
  const std::uint32_t layout = reader.channels.load(std::memory_order_relaxed);
  self.cycles.fetch_add(1, std::memory_order_relaxed);
  self.cycle_frames.store(static_cast<std::uint32_t>(count / layout), std::memory_order_relaxed);
  self.handover.arrived(count / layout);
  self.last_cycle.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  if (due) self.handover.flush();
  self.gathering.store(false, std::memory_order_release);
}

bool Session::reading_stopped() const {
  const double hz = rate.load(std::memory_order_relaxed);
  const std::uint32_t frames = cycle_frames.load(std::memory_order_relaxed);
  if (!(hz > 0) || frames == 0) return true;
  const Clock::duration since =
      Clock::now().time_since_epoch() - Clock::duration(last_cycle.load(std::memory_order_relaxed));
  return std::chrono::duration<double>(since).count() > 1.5 * frames / hz;
}

void Session::on_watch(void* data, std::uint64_t) {
  auto& self = *static_cast<Session*>(data);
  if (!self.running) return;
  Reader* reading = self.current.get();
  const std::uint64_t now = self.cycles.load(std::memory_order_relaxed);
  if (reading != nullptr && reading->state == PW_STREAM_STATE_STREAMING) {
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

  bool linked = false;
  if (reading != nullptr && !reading->dead) {
    const std::uint32_t node = pw_stream_get_node_id(reading->stream.get());
    for (const auto& [id, link] : self.links) linked = linked || link.input_node == node;
  }
  self.orphan_looks = !linked && !self.has_output() ? self.orphan_looks + 1 : 0;

  if (self.quiet_looks >= kStalledAfter) self.end("the PipeWire daemon stopped running the graph");
  if (self.orphan_looks >= kNoOutputAfter) self.end("no output is left to follow");

  if (self.incoming) {
    // One linked that gives no audio in time (its output's graph does not
    // run) follows the default all the same; one never linked goes.
    if (++self.incoming->looks >= kPendingLooks) {
      if (self.incoming->source != SPA_ID_INVALID) {
        self.promote();
      } else {
        self.retire(self.incoming);
      }
    }
  } else if (reading != nullptr && !reading->passive && !reading->dead && ++reading->looks >= kSettleLooks) {
    // The default stayed put: a passive stream takes over, and the output
    // may sleep once nothing plays.
    self.incoming = self.open_reader(reading->target, true);
    if (self.incoming) self.successor.store(self.incoming->serial, std::memory_order_release);
  }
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
