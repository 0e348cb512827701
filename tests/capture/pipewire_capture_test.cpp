// The PipeWire backend, and the choice between backends, against real
// servers that CTest starts (scripts/audio-server), a bare PipeWire daemon
// with no outputs, no server and a server that never answers. Which one a
// run meets comes from the environment CTest sets.

#include "capture/pipewire/pipewire_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/analyzer.h"
#include "capture/client_names.h"
#include "capture/serial_queue.h"
#include "capture/system_capture.h"
#include "tests/capture/server_tools.h"
#include "tests/support/waiting_connections.h"

namespace glowbeat {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::Child;
using testing::entries;
using testing::env;
using testing::output_of;
using testing::play_tone;
using testing::rows;
using testing::server_process;
using testing::trimmed;

constexpr std::size_t kToneBin = 85;  // 1000 Hz * 4096 / 48000 = 85.3

// Runs a shell command; true when it succeeded.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool eventually(const std::function<bool()>& holds, Clock::duration timeout = 2s) {
  const Clock::time_point until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return holds();
}

// An environment variable set for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : key(name) {
    if (const char* was = std::getenv(name)) old = was;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old) {
      setenv(key, old->c_str(), 1);
    } else {
      unsetenv(key);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* key;
  std::optional<std::string> old;
};

// The names of the sources that record streams read from: a sink capture
// shows as one on the sink's monitor.
std::vector<std::string> recorded_sources() {
  std::vector<std::string> names;
  const auto sources = rows("sources");
  for (const auto& output : rows("source-outputs")) {
    for (const auto& source : sources) {
      if (output.size() >= 2 && source.size() >= 2 && source[0] == output[1]) names.push_back(source[1]);
    }
  }
  return names;
}

// What a capture told its handlers, in order, with the spectrum frames its
// blocks made: an analyzer of its own starts at every rate call, as Tap's.
class Recorder {
 public:
  struct Event {
    enum Kind { kRate, kBlock, kLost } kind;
    Clock::time_point at;
    double rate = 0;
    std::size_t samples = 0;
    std::uint32_t channels = 0;
    CaptureFailure failure = CaptureFailure::other;
  };
  struct Frame {
    Clock::time_point at;
    std::size_t loudest;
    std::size_t fresh;  // how many rate calls came before it
  };

  CaptureHandlers handlers() {
    return CaptureHandlers{
        .rate =
            [this](double rate) {
              add({Event::kRate, Clock::now(), rate});
              analyzer = std::make_unique<Analyzer>();
            },
        .block =
            [this](std::span<const float> samples, std::uint32_t channels) {
              add({Event::kBlock, Clock::now(), 0, samples.size(), channels});
              if (!analyzer || channels == 0) return;
              for (std::size_t i = 0; i < samples.size(); i += channels) {
                if (auto frame = analyzer->push(samples[i])) {
                  const auto loudest = static_cast<std::size_t>(
                      std::max_element(frame->begin(), frame->end()) - frame->begin());
                  std::lock_guard guard(lock);
                  frames.push_back({Clock::now(), loudest, rates});
                }
              }
            },
        .lost =
            [this](const CaptureError& error) {
              add({Event::kLost, Clock::now(), 0, 0, 0, error.kind});
            },
        .output_latency =
            [this](double seconds) {
              std::lock_guard guard(lock);
              latencies.push_back(seconds);
            },
    };
  }

  // The output latencies told so far, in order.
  std::vector<double> latencies_now() {
    std::lock_guard guard(lock);
    return latencies;
  }

  std::vector<Event> events_now() {
    std::lock_guard guard(lock);
    return events;
  }
  std::vector<Frame> frames_now() {
    std::lock_guard guard(lock);
    return frames;
  }
  std::size_t count(Event::Kind kind) {
    std::lock_guard guard(lock);
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; }));
  }
  // Waits until `count` frames in a row made since rate call `fresh` had the
  // tone's bin.
  bool wait_for_tone(std::size_t count, std::size_t fresh, Clock::duration timeout) {
    return eventually(
        [&] {
          std::lock_guard guard(lock);
          std::size_t run = 0;
          for (const Frame& f : frames) {
            const bool tone = f.fresh >= fresh && f.loudest + 1 >= kToneBin && f.loudest <= kToneBin + 1;
            run = tone ? run + 1 : 0;
            if (run >= count) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  void add(Event event) {
    std::lock_guard guard(lock);
    if (event.kind == Event::kRate) ++rates;
    events.push_back(event);
  }

  std::mutex lock;
  std::vector<Event> events;
  std::vector<Frame> frames;
  std::vector<double> latencies;
  std::size_t rates = 0;
  std::unique_ptr<Analyzer> analyzer;  // the queue's alone
};

// The seam's promises over a whole capture: a rate before the first block,
// interleaved stereo blocks, at most one loss and nothing after it.
void expect_well_ordered(const std::vector<Recorder::Event>& events) {
  bool rated = false, lost = false;
  for (const auto& e : events) {
    EXPECT_FALSE(lost) << "a handler ran after the loss";
    if (e.kind == Recorder::Event::kRate) rated = true;
    if (e.kind == Recorder::Event::kBlock) {
      EXPECT_TRUE(rated) << "a block before any rate";
      EXPECT_EQ(e.channels, 2u);
      EXPECT_EQ(e.samples % 2, 0u);
    }
    if (e.kind == Recorder::Event::kLost) lost = true;
  }
}

// One capture on its own queue, stopped when this goes.
struct Capture {
  explicit Capture(std::unique_ptr<CaptureBackend> made = make_pipewire_capture())
      : backend(std::move(made)) {}
  ~Capture() { stop(); }
  Started start(std::size_t hop = 0) {
    CaptureHandlers handlers = recorder.handlers();
    handlers.hop = hop;
    return backend->start(queue, std::move(handlers));
  }
  void stop() {
    backend->stop();
    queue.drain();
  }

  Recorder recorder;
  SerialQueue queue{"glowbeat.signal"};
  std::unique_ptr<CaptureBackend> backend;
};

// An output made while it exists, and the default while `made_default`.
class ExtraNode {
 public:
  explicit ExtraNode(const std::string& args) {
    module = trimmed(output_of("pactl load-module module-null-sink rate=48000 channels=2 " + args));
  }
  ~ExtraNode() { remove(); }
  ExtraNode(const ExtraNode&) = delete;
  ExtraNode& operator=(const ExtraNode&) = delete;
  bool made() const { return !module.empty(); }
  // The server that held it went away, and its module numbers with it.
  void forget() { module.clear(); }
  void remove() {
    if (!module.empty()) shell("pactl unload-module " + module);
    module.clear();
  }

 private:
  std::string module;
};

constexpr const char* kFirst = "glowbeat_test_first";
constexpr const char* kOther = "glowbeat_test_other";
constexpr const char* kMicrophone = "glowbeat_test_mic";

class RealPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = env("GLOWBEAT_AUDIO_SERVER_DIR");
    script = env("GLOWBEAT_AUDIO_SERVER_SCRIPT");
    if (dir.empty() || script.empty() || env("GLOWBEAT_AUDIO_SERVER") != "pipewire")
      GTEST_SKIP() << "run through CTest, which starts the server";
    // PipeWire's stand-in output comes back a moment after the last other
    // output went.
    ASSERT_TRUE(
        eventually([] { return trimmed(output_of("pactl get-default-sink 2>&1")) == "auto_null"; }, 10s))
        << output_of("pactl list short sinks 2>&1");
    // A microphone is there, and the default input, in every test: the
    // capture must never read it.
    microphone =
        std::make_unique<ExtraNode>(std::string("media.class=Audio/Source/Virtual sink_name=") + kMicrophone);
    ASSERT_TRUE(microphone->made());
    ASSERT_TRUE(shell(std::string("pactl set-default-source ") + kMicrophone));
    // The capture never keeps an output awake by itself: something plays,
    // unless a test lets the output sleep.
    player.emplace(testing::play_silence());
    ASSERT_TRUE(player->started());
  }
  void TearDown() override {
    // Skipped, it met no server of ours, and the user's is not to be touched.
    if (!microphone) return;
    player.reset();
    microphone.reset();
    // What a failed test forced on the graph would hold for the next ones.
    shell("pw-metadata -n settings 0 clock.force-rate 0 >/dev/null 2>&1");
    shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null 2>&1");
  }

  bool restart_server() { return shell(script + " start pipewire " + dir + " >/dev/null"); }
  void kill_server() { shell(script + " kill " + dir); }
  // The PipeWire daemon itself, among the processes the script started.
  pid_t daemon_pid() const { return server_process(dir, {"pipewire"}); }

  std::string dir, script;
  std::unique_ptr<ExtraNode> microphone;
  std::optional<Child> player;  // silence to the default output
};

TEST_F(RealPipeWire, ToneOnTheDefaultOutputArrivesAsStereoFloatAtTheGraphRate) {
  Child player = play_tone();
  ASSERT_TRUE(player.started());
  Capture capture;
  const Clock::time_point begun = Clock::now();
  const Started started = capture.start();
  ASSERT_EQ(started.error, std::nullopt);
  EXPECT_EQ(started.rate, 48000.0);
  EXPECT_LT(Clock::now() - begun, 2s);

  ASSERT_TRUE(capture.recorder.wait_for_tone(5, 1, 10s));
  const std::string listing = output_of("pactl list source-outputs");
  EXPECT_EQ(recorded_sources(), std::vector<std::string>{"auto_null.monitor"});
  // Long enough that a late first or last block moves the rate well under 1 %.
  std::this_thread::sleep_for(5s);
  capture.stop();

  const auto events = capture.recorder.events_now();
  expect_well_ordered(events);
  EXPECT_EQ(capture.recorder.count(Recorder::Event::kRate), 1u);
  EXPECT_EQ(capture.recorder.count(Recorder::Event::kLost), 0u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().rate, 48000.0);
  // Sample frames a second over the blocks after the first second.
  std::size_t samples = 0;
  Clock::time_point first{}, last{};
  for (const auto& e : events) {
    if (e.kind != Recorder::Event::kBlock || e.at < events.front().at + 1s) continue;
    if (first == Clock::time_point{}) {
      first = e.at;
    } else {
      samples += e.samples / 2;
    }
    last = e.at;
  }
  const double seconds = std::chrono::duration<double>(last - first).count();
  ASSERT_GT(seconds, 4.0);
  EXPECT_NEAR(static_cast<double>(samples) / seconds, 48000.0, 48000.0 * 0.05);

  EXPECT_NE(listing.find("media.name = \"Glowbeat\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("application.name = \"Glowbeat Music\""), std::string::npos) << listing;
  EXPECT_TRUE(
      eventually([] { return output_of("pactl list clients").find("Glowbeat") == std::string::npos; }));
}

// Every start makes a connection with two threads of its own; every stop
// must take them all back, with every descriptor and the server's objects.
TEST_F(RealPipeWire, StopLeavesNoThreadDescriptorOrServerObjectBehind) {
  Capture capture;
  ASSERT_EQ(capture.start().error, std::nullopt);  // the library's one-time setup is no leak
  capture.stop();
  const std::size_t threads = entries("/proc/self/task");
  const std::size_t files = entries("/proc/self/fd");
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = capture.recorder.count(Recorder::Event::kBlock);
    ASSERT_EQ(capture.start().error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > before + 3; }));
    EXPECT_GT(entries("/proc/self/task"), threads);
    capture.stop();
    EXPECT_EQ(entries("/proc/self/task"), threads) << "round " << round;
    EXPECT_EQ(entries("/proc/self/fd"), files) << "round " << round;
  }
  EXPECT_TRUE(
      eventually([] { return output_of("pactl list clients").find("Glowbeat") == std::string::npos; }));
  EXPECT_TRUE(recorded_sources().empty());
}

// The graph's rate is the capture's: at the start, and again, before the
// blocks it applies to, when the graph changes it mid-capture.
TEST_F(RealPipeWire, RateIsTheGraphsAtStartAndAfterAChange) {
  const auto force_rate = [](const char* hz) {
    return shell(std::string("pw-metadata -n settings 0 clock.force-rate ") + hz + " >/dev/null");
  };
  struct Change {
    const char* at_start;
    const char* later;
    std::vector<double> rates;
  };
  for (const Change& c : {Change{"44100", "48000", {44100, 48000}}, Change{"0", "44100", {48000, 44100}}}) {
    SCOPED_TRACE(c.at_start);
    ASSERT_TRUE(force_rate(c.at_start));
    Capture capture;
    const Started started = capture.start();
    ASSERT_EQ(started.error, std::nullopt);
    EXPECT_EQ(started.rate, c.rates[0]);
    ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 10; }));
    ASSERT_TRUE(force_rate(c.later));
    EXPECT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kRate) >= 2; }, 3s));
    EXPECT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 30; }));
    capture.stop();
    ASSERT_TRUE(force_rate("0"));
    std::vector<double> rates;
    for (const auto& e : capture.recorder.events_now()) {
      if (e.kind == Recorder::Event::kRate) rates.push_back(e.rate);
    }
    EXPECT_EQ(rates, c.rates);
    expect_well_ordered(capture.recorder.events_now());
  }
}

// An output that says it adds nothing before its sound is heard (PipeWire's
// null output says nothing of a latency, and drops one set on it)
// is told as adding nothing, once, before the audio, and not again with
// every cycle or every move of the default.
TEST_F(RealPipeWire, AnOutputThatAddsNoLatencyIsToldOnceAsNone) {
  Capture capture;
  ASSERT_EQ(capture.start().error, std::nullopt);
  ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 20; }));
  capture.stop();
  EXPECT_EQ(capture.recorder.latencies_now(), std::vector<double>{0.0});
}

// An output on a sound card's driver (ALSA's null device stands in for the
// card), which keeps its latency as a device does, and the default while it
// exists.
class CardOutput {
 public:
  static constexpr const char* kName = "glowbeat_test_card";
  CardOutput() {
    made = shell(std::string("pw-cli create-node adapter '{ factory.name = api.alsa.pcm.sink node.name = ") +
                 kName +
                 " media.class = Audio/Sink api.alsa.path = \"null\" audio.rate = 48000 audio.channels = 2"
                 " audio.position = [ FL FR ] object.linger = true }' >/dev/null") &&
           eventually([] { return shell(std::string("pactl set-default-sink ") + kName + " 2>/dev/null"); });
  }
  ~CardOutput() { shell(std::string("pw-cli destroy ") + kName + " >/dev/null 2>&1"); }
  CardOutput(const CardOutput&) = delete;
  CardOutput& operator=(const CardOutput&) = delete;
  bool ready() const { return made; }
  bool set(const std::string& param, const std::string& value) const {
    return shell(std::string("pw-cli set-param ") + kName + " " + param + " '" + value + "' >/dev/null");
  }

 private:
  bool made = false;
};

// An output whose latency grows by 200 ms, set by the user (the latency
// offset that pipewire-pulse sets for a port) or by the device (its
// ProcessLatency, which a card's driver keeps equal to the offset), is told
// as 200 ms, once, while the capture runs, and as none once it is taken
// back.
TEST_F(RealPipeWire, AnOutputsLatencyAndTheUsersOffsetAreToldAsTheyChange) {
  struct Way {
    const char* param;
    const char* raised;
    const char* back;
  };
  for (const Way& way : {Way{"Props", "{ latencyOffsetNsec = 200000000 }", "{ latencyOffsetNsec = 0 }"},
                         Way{"ProcessLatency", "{ ns = 200000000 }", "{ ns = 0 }"}}) {
    SCOPED_TRACE(way.param);
    CardOutput card;
    ASSERT_TRUE(card.ready()) << output_of("pactl list short sinks 2>&1");
    Capture capture;
    ASSERT_EQ(capture.start().error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 5; }, 5s));
    EXPECT_EQ(recorded_sources(), std::vector<std::string>{std::string(CardOutput::kName) + ".monitor"});
    ASSERT_TRUE(card.set(way.param, way.raised));
    eventually([&] { return capture.recorder.latencies_now().size() >= 2; });
    ASSERT_TRUE(card.set(way.param, way.back));
    eventually([&] { return capture.recorder.latencies_now().size() >= 3; });
    capture.stop();
    const std::vector<double> told = capture.recorder.latencies_now();
    ASSERT_EQ(told.size(), 3u) << ::testing::PrintToString(told);
    EXPECT_EQ(told[0], 0.0);
    EXPECT_NEAR(told[1], 0.2, 1e-9);
    EXPECT_EQ(told[2], 0.0);
  }
}

// The graph runs as often as its most demanding client asks; the queue gets
// about 10 ms of audio at a time all the same, or with a hop, a whole hop.
TEST_F(RealPipeWire, BlocksGatherTenMillisecondsOrAHopWhenTheGraphRunsFaster) {
  struct Quantum {
    const char* force;
    std::size_t hop;
    std::size_t frames;  // in every block
  };
  for (const Quantum& q :
       {Quantum{"128", 0, 512}, Quantum{"256", 0, 512}, Quantum{"512", 0, 512}, Quantum{"256", 1024, 1024},
        Quantum{"512", 1024, 1024}, Quantum{"2048", 1024, 2048}}) {
    SCOPED_TRACE(std::string(q.force) + " hop " + std::to_string(q.hop));
    ASSERT_TRUE(
        shell(std::string("pw-metadata -n settings 0 clock.force-quantum ") + q.force + " >/dev/null"));
    Capture capture;
    ASSERT_EQ(capture.start(q.hop).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 30; }, 5s));
    capture.stop();
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null"));
    const auto events = capture.recorder.events_now();
    expect_well_ordered(events);
    // The first blocks may still come from the quantum before.
    for (std::size_t i = 10; i < events.size(); ++i) {
      if (events[i].kind == Recorder::Event::kBlock) {
        EXPECT_EQ(events[i].samples / 2, q.frames) << i;
      }
    }
  }
}

// How the default output comes to change during a capture, between two
// outputs of our own (while they exist, PipeWire's stand-in output is gone).
struct DefaultChange {
  const char* name;
  const char* starts_on;  // the default when the capture starts
  std::function<void(ExtraNode& first, ExtraNode& other)> change;
  const char* followed;  // the output played to and followed afterwards
};

TEST_F(RealPipeWire, CaptureFollowsTheDefaultOutputWithinASecondAndNeverToAMicrophone) {
  const std::vector<DefaultChange> changes = {
      {"another output made the default", kFirst,
       [](ExtraNode&, ExtraNode&) { shell(std::string("pactl set-default-sink ") + kOther); }, kOther},
      {"the captured output removed", kOther, [](ExtraNode&, ExtraNode& other) { other.remove(); }, kFirst},
  };
  for (const DefaultChange& c : changes) {
    SCOPED_TRACE(c.name);
    ExtraNode first(std::string("sink_name=") + kFirst);
    ExtraNode other(std::string("sink_name=") + kOther);
    ASSERT_TRUE(first.made() && other.made());
    ASSERT_TRUE(shell(std::string("pactl set-default-sink ") + c.starts_on));
    Child player = play_tone(c.followed);
    Capture capture;
    ASSERT_EQ(capture.start().error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 10; }));
    EXPECT_EQ(recorded_sources(), std::vector<std::string>{std::string(c.starts_on) + ".monitor"});

    const Clock::time_point changed = Clock::now();
    c.change(first, other);
    // The graph runs at one rate, so a move goes on with the same window:
    // no second rate, and the tone of the output followed in the frames.
    const std::vector<std::string> followed{std::string(c.followed) + ".monitor"};
    ASSERT_TRUE(eventually([&] { return recorded_sources() == followed; }, 3s))
        << ::testing::PrintToString(recorded_sources());
    EXPECT_LT(Clock::now() - changed, 1s);
    EXPECT_TRUE(capture.recorder.wait_for_tone(5, 1, 5s));
    EXPECT_EQ(capture.recorder.count(Recorder::Event::kRate), 1u);
    // A second stream on the same output comes for a moment once the
    // default has stayed put (the one that lets it sleep), never another output.
    EXPECT_TRUE(eventually([&] { return recorded_sources() == followed; }, 3s))
        << ::testing::PrintToString(recorded_sources());
    capture.stop();
    expect_well_ordered(capture.recorder.events_now());
    EXPECT_EQ(capture.recorder.count(Recorder::Event::kLost), 0u);
  }
}

// What pw-dump says of one object, as JSON.
std::string dumped(const std::string& id) { return id.empty() ? "" : output_of("pw-dump " + id + " 2>&1"); }

// Whether a property in pw-dump's JSON has `value`, written as a string or,
// as pw-dump writes some, bare.
bool has_property(const std::string& json, const std::string& key, const std::string& value) {
  return json.find("\"" + key + "\": \"" + value + "\"") != std::string::npos ||
         json.find("\"" + key + "\": " + value + "\n") != std::string::npos ||
         json.find("\"" + key + "\": " + value + ",") != std::string::npos;
}

// The id of the node named `name`, as `pw-cli ls Node` lists it.
std::string node_named(const std::string& name) {
  std::istringstream listing(output_of("pw-cli ls Node 2>/dev/null"));
  std::string id;
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("\tid ", 0) == 0) id = line.substr(4, line.find(',') - 4);
    if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
  }
  return "";
}

// The id of our capture's node.
std::string capture_node() { return node_named("Glowbeat Music"); }

TEST_F(RealPipeWire, LossMidCaptureIsReportedOnceWithinASecondAndAStartAfterItWorks) {
  struct Loss {
    const char* name;
    std::function<void()> cause;
    bool restarts;
  };
  const std::vector<Loss> losses = {
      {"the capture's node destroyed",
       [] { EXPECT_TRUE(shell("pw-cli destroy " + capture_node() + " >/dev/null")); }, false},
      // Whoever links a microphone into the capture, it is not recorded.
      {"a microphone linked into the capture",
       [] {
         EXPECT_TRUE(shell(std::string("pw-link ") + kMicrophone + ":capture_FL 'Glowbeat Music:input_FL'"));
       },
       false},
      {"the daemon killed",
       [this] {
         microphone->forget();
         kill_server();
       },
       true},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    {
      Capture capture;
      ASSERT_EQ(capture.start().error, std::nullopt);
      ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 10; }));
      const Clock::time_point caused = Clock::now();
      loss.cause();
      ASSERT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kLost) > 0; }, 3s));
      std::this_thread::sleep_for(300ms);
      capture.stop();
      const auto events = capture.recorder.events_now();
      expect_well_ordered(events);
      EXPECT_EQ(events.back().kind, Recorder::Event::kLost);
      EXPECT_EQ(events.back().failure, CaptureFailure::lost);
      EXPECT_LT(events.back().at - caused, 1s);
    }
    if (loss.restarts) {
      ASSERT_TRUE(restart_server());
      SetUp();
    }
    Capture again;
    ASSERT_EQ(again.start().error, std::nullopt);
    EXPECT_TRUE(eventually([&] { return again.recorder.count(Recorder::Event::kBlock) > 10; }));
  }
}

// The daemon stopped (SIGSTOP) as a hung one would be, and let go again.
class Stalled {
 public:
  explicit Stalled(pid_t pid) : pid(pid) { stopped = pid > 0 && kill(pid, SIGSTOP) == 0; }
  ~Stalled() {
    if (stopped) kill(pid, SIGCONT);
  }
  Stalled(const Stalled&) = delete;
  Stalled& operator=(const Stalled&) = delete;
  bool holds() const { return stopped; }

 private:
  pid_t pid;
  bool stopped = false;
};

// The state PipeWire gives an output: "running", "idle", "suspended".
bool output_is(const std::string& name, const std::string& state) {
  return has_property(dumped(node_named(name)), "state", state);
}

// An output of our own, made the default, that the session manager lets
// sleep a second after it fell idle rather than the usual five.
class SleepyOutput {
 public:
  SleepyOutput()
      : node(std::string("sink_name=") + kFirst + " sink_properties=session.suspend-timeout-seconds=1") {
    made = node.made() && shell(std::string("pactl set-default-sink ") + kFirst);
  }
  bool ready() const { return made; }

 private:
  ExtraNode node;
  bool made = false;
};

// Nothing plays: the output falls asleep as it would with no capture, the
// capture waits without calling itself lost, and sound wakes both. The node
// says what it is, so that session managers see a monitor of an output,
// never a microphone (nor a reason to switch a headset's profile).
TEST_F(RealPipeWire, IdleOutputSleepsWhileCapturedAndSoundWakesTheCapture) {
  player.reset();
  SleepyOutput output;
  ASSERT_TRUE(output.ready());
  Capture capture;
  const Started started = capture.start(1024);
  ASSERT_EQ(started.error, std::nullopt);
  EXPECT_EQ(started.rate, 48000.0);

  const std::string node = dumped(capture_node());
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"media.class", "Stream/Input/Audio"},
           {"stream.capture.sink", "true"},
           {"stream.monitor", "true"},
           {"node.passive", "true"},
           {"media.category", "Capture"},
           // A hop a cycle: never shorter, so the graph is never hurried.
           {"node.latency", "1024/48000"},
       }) {
    EXPECT_TRUE(has_property(node, key, value)) << key << " = " << value << " in\n" << node;
  }

  EXPECT_TRUE(eventually([] { return output_is(kFirst, "suspended"); }, 10s)) << dumped(node_named(kFirst));
  // Longer asleep than a stalled daemon is given before the capture is lost.
  const std::size_t blocks = capture.recorder.count(Recorder::Event::kBlock);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(capture.recorder.count(Recorder::Event::kLost), 0u);
  EXPECT_EQ(capture.recorder.count(Recorder::Event::kBlock), blocks);
  EXPECT_TRUE(output_is(kFirst, "suspended"));

  const std::size_t rates = capture.recorder.count(Recorder::Event::kRate);
  Child tone = play_tone();
  ASSERT_TRUE(tone.started());
  EXPECT_TRUE(capture.recorder.wait_for_tone(3, rates, 5s));
  EXPECT_TRUE(output_is(kFirst, "running"));
  capture.stop();
  expect_well_ordered(capture.recorder.events_now());
  EXPECT_EQ(capture.recorder.count(Recorder::Event::kLost), 0u);
}

// A change of output wakes the new output so that frames never stop, but
// only for a moment: once the default stays put, the capture holds no output
// awake, the new one sleeps with nothing playing and the old one too, and a
// single passive stream reads on.
TEST_F(RealPipeWire, AfterAChangeOfOutputAnIdleOutputStillSleeps) {
  player.reset();
  const std::string sleepy = " sink_properties=session.suspend-timeout-seconds=1";
  ExtraNode first(std::string("sink_name=") + kFirst + sleepy);
  ExtraNode other(std::string("sink_name=") + kOther + sleepy);
  ASSERT_TRUE(first.made() && other.made());
  ASSERT_TRUE(shell(std::string("pactl set-default-sink ") + kFirst));
  Capture capture;
  ASSERT_EQ(capture.start(1024).error, std::nullopt);
  ASSERT_TRUE(shell(std::string("pactl set-default-sink ") + kOther));
  const std::vector<std::string> followed{std::string(kOther) + ".monitor"};
  EXPECT_TRUE(eventually([&] { return recorded_sources() == followed; }, 5s))
      << ::testing::PrintToString(recorded_sources());
  EXPECT_TRUE(
      eventually([] { return output_is(kOther, "suspended") && output_is(kFirst, "suspended"); }, 10s))
      << dumped(node_named(kOther)) << dumped(node_named(kFirst));
  EXPECT_EQ(recorded_sources(), followed);
  EXPECT_TRUE(has_property(dumped(capture_node()), "node.passive", "true")) << dumped(capture_node());
  EXPECT_EQ(capture.recorder.count(Recorder::Event::kLost), 0u);
  // Sound on the new default still reaches the capture.
  Child tone = play_tone(kOther);
  ASSERT_TRUE(tone.started());
  EXPECT_TRUE(capture.recorder.wait_for_tone(3, 1, 5s));
  capture.stop();
  expect_well_ordered(capture.recorder.events_now());
}

// A hung daemon ends the capture whether the graph runs, and cycles stop
// coming, or the output sleeps and the daemon stops answering.
TEST_F(RealPipeWire, StalledServerEndsARunningCaptureAndFailsAStartWithTimeout) {
  for (const bool sleeping : {false, true}) {
    SCOPED_TRACE(sleeping ? "the output asleep" : "the graph running");
    std::optional<SleepyOutput> output;
    if (sleeping) {
      player.reset();
      output.emplace();
      ASSERT_TRUE(output->ready());
    }
    Capture running;
    ASSERT_EQ(running.start().error, std::nullopt);
    if (sleeping) {
      ASSERT_TRUE(eventually([] { return output_is(kFirst, "suspended"); }, 10s));
    } else {
      ASSERT_TRUE(eventually([&] { return running.recorder.count(Recorder::Event::kBlock) > 10; }));
    }
    Stalled stalled(daemon_pid());
    ASSERT_TRUE(stalled.holds());
    const Clock::time_point from = Clock::now();
    EXPECT_TRUE(eventually([&] { return running.recorder.count(Recorder::Event::kLost) > 0; }, 6s));
    EXPECT_LT(Clock::now() - from, 4s);
    running.stop();
    expect_well_ordered(running.recorder.events_now());
    if (sleeping) continue;

    Capture starting;
    const Clock::time_point begun = Clock::now();
    const Started started = starting.start();
    const auto took = Clock::now() - begun;
    starting.stop();
    ASSERT_TRUE(started.error);
    EXPECT_EQ(started.error->kind, CaptureFailure::timed_out) << started.error->message;
    EXPECT_LT(took, 20s);
    EXPECT_EQ(starting.recorder.count(Recorder::Event::kBlock), 0u);
  }
}

using glowbeat::testing::waiting_connections;

// Whether the daemon lists a client of ours.
bool daemon_has_our_client() {
  return output_of("pw-dump 2>&1").find(std::string("\"") + kClientName + "\"") != std::string::npos;
}

// Starts retried against a stalled daemon, as the program retries them, wait
// on the one connection already in its queue and keep failing as timed out:
// a queue that filled up would refuse the next as though no daemon ran. Once
// the daemon runs again, that connection is closed if the starts were given
// up, and a start made then captures.
TEST_F(RealPipeWire, RetriesAgainstAStalledDaemonQueueOneConnection) {
  const std::string socket = dir + "/pipewire-0";
  for (const bool given_up : {true, false}) {
    SCOPED_TRACE(given_up ? "stopped while stalled" : "started again once running");
    Capture capture;
    ASSERT_EQ(waiting_connections(socket), 0);
    {
      Stalled stalled(daemon_pid());
      ASSERT_TRUE(stalled.holds());
      for (int attempt = 0; attempt < 3; ++attempt) {
        const Started started = capture.start();
        ASSERT_TRUE(started.error) << "attempt " << attempt;
        EXPECT_EQ(started.error->kind, CaptureFailure::timed_out) << started.error->message;
        EXPECT_EQ(waiting_connections(socket), 1) << "attempt " << attempt;
      }
      if (given_up) capture.stop();
    }
    EXPECT_TRUE(eventually([&] { return waiting_connections(socket) == 0; }, 5s));
    if (given_up) {
      EXPECT_TRUE(eventually([] { return !daemon_has_our_client(); }, 5s)) << output_of("pw-cli ls Client");
      continue;
    }
    ASSERT_EQ(capture.start().error, std::nullopt);
    EXPECT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 10; }));
    capture.stop();
    EXPECT_TRUE(eventually([] { return !daemon_has_our_client(); }, 5s)) << output_of("pw-cli ls Client");
  }
}

// What PipeWire's PulseAudio server lists of our client.
std::string our_client() {
  std::istringstream listing(output_of("pactl list clients"));
  std::string block, line;
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("Client #", 0) == 0) {
      if (block.find("\"Glowbeat Music\"") != std::string::npos) return block;
      block.clear();
    }
    block += line + "\n";
  }
  return block.find("\"Glowbeat Music\"") != std::string::npos ? block : "";
}

// The choice at run time, with PipeWire's daemon serving the outputs: the
// native path, unless the variable names libpulse. A libpulse client shows
// as one of PipeWire's PulseAudio server.
TEST_F(RealPipeWire, SystemCaptureUsesPipeWireUnlessTheVariableNamesPulse) {
  struct Case {
    const char* variable;
    bool through_pulse;
  };
  for (const Case& c : {Case{"", false}, Case{"pipewire", false}, Case{"pulse", true}}) {
    SCOPED_TRACE(c.variable);
    ScopedEnv chosen(kCaptureBackendVariable, c.variable);
    Capture capture(make_system_capture());
    ASSERT_EQ(capture.start().error, std::nullopt);
    EXPECT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 5; }, 10s));
    EXPECT_EQ(our_client().find("pipewire-pulse") != std::string::npos, c.through_pulse) << our_client();
    EXPECT_EQ(recorded_sources(), std::vector<std::string>{"auto_null.monitor"});
  }
}

// A PipeWire daemon alone, no session manager and no outputs, as where
// PipeWire serves only video beside a PulseAudio server.
class BarePipeWire {
 public:
  BarePipeWire() {
    dir = ::testing::TempDir() + "glowbeat_bare_pw." + std::to_string(getpid());
    shell("rm -rf " + dir + " && mkdir -p " + dir + "/home && chmod 700 " + dir);
    {
      ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
      ScopedEnv home("HOME", dir + "/home");
      ScopedEnv config("XDG_CONFIG_HOME", dir + "/home/.config");
      ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/no-bus");
      daemon = std::make_unique<Child>(std::vector<std::string>{"pipewire"});
    }
    struct stat info {};
    eventually([&] { return stat(socket().c_str(), &info) == 0; }, 10s);
  }
  ~BarePipeWire() {
    daemon.reset();
    shell("rm -rf " + dir);
  }
  BarePipeWire(const BarePipeWire&) = delete;
  BarePipeWire& operator=(const BarePipeWire&) = delete;
  std::string socket() const { return dir + "/pipewire-0"; }

 private:
  std::string dir;
  std::unique_ptr<Child> daemon;
};

// PulseAudio serves the outputs; PipeWire is not there, or has none.
class OnPulseAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("GLOWBEAT_AUDIO_SERVER") != "pulseaudio") GTEST_SKIP() << "run through CTest";
  }
};

TEST_F(OnPulseAudio, SystemCaptureFallsBackToLibpulseWhenPipeWireIsAbsentOrHasNoOutputs) {
  BarePipeWire bare;
  struct Case {
    const char* name;
    std::string remote;
  };
  for (const Case& c : {Case{"no PipeWire", bare.socket() + ".absent"}, Case{"no outputs", bare.socket()}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv remote("PIPEWIRE_REMOTE", c.remote);
    Capture capture(make_system_capture());
    ASSERT_EQ(capture.start().error, std::nullopt);
    EXPECT_TRUE(eventually([&] { return capture.recorder.count(Recorder::Event::kBlock) > 5; }, 10s));
    EXPECT_EQ(recorded_sources(), std::vector<std::string>{"glowbeat_test_out.monitor"});
  }
}

TEST_F(OnPulseAudio, PipeWireWithNoOutputsFailsWithNoOutputAndNamedAloneDoesNotFallBack) {
  BarePipeWire bare;
  ScopedEnv remote("PIPEWIRE_REMOTE", bare.socket());
  for (auto make : {make_pipewire_capture, make_system_capture}) {
    ScopedEnv chosen(kCaptureBackendVariable, "pipewire");
    Capture capture(make());
    const Started started = capture.start();
    ASSERT_TRUE(started.error);
    EXPECT_EQ(started.error->kind, CaptureFailure::no_output) << started.error->message;
    EXPECT_TRUE(recorded_sources().empty());
  }
}

// Outside CTest these would meet whatever server the user runs.
bool run_by_ctest() { return !env("GLOWBEAT_PRIVATE_PIPEWIRE").empty(); }

// PIPEWIRE_REMOTE names a socket that nobody listens on.
TEST(NoPipeWire, StartFailsWithNoServerAndStopLeavesNothing) {
  if (!run_by_ctest()) GTEST_SKIP() << "run through CTest, which points PIPEWIRE_REMOTE at no server";
  Capture warm;  // the library's own one-time setup is not a leak
  (void)warm.start();
  warm.stop();
  Capture capture;
  const std::size_t threads = entries("/proc/self/task");
  const std::size_t files = entries("/proc/self/fd");
  const Started started = capture.start();
  ASSERT_TRUE(started.error);
  EXPECT_EQ(started.error->kind, CaptureFailure::no_server) << started.error->message;
  capture.stop();
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), files);
  EXPECT_TRUE(capture.recorder.events_now().empty());
}

// PIPEWIRE_REMOTE names a socket that takes connections into its backlog
// and never reads them: the daemon that hangs before it ever answered.
TEST(SilentPipeWire, StartGivesUpWithTimeoutWithinSeconds) {
  if (!run_by_ctest()) GTEST_SKIP() << "run through CTest, which points PIPEWIRE_REMOTE at the socket";
  const std::string path = env("PIPEWIRE_REMOTE");
  testing::SilentSocket listener(path);
  ASSERT_TRUE(listener.ready()) << path;

  Capture capture;
  const Clock::time_point begun = Clock::now();
  const Started started = capture.start();
  const auto took = Clock::now() - begun;
  capture.stop();

  ASSERT_TRUE(started.error);
  EXPECT_EQ(started.error->kind, CaptureFailure::timed_out) << started.error->message;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace glowbeat
