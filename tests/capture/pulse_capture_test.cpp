// The libpulse backend under Tap, against real servers that CTest starts
// (scripts/audio-server), and against no server and a server that never
// answers. Which one a run meets comes from the environment CTest sets.

#include "capture/pulse/pulse_capture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/tap.h"
#include "tests/capture/server_tools.h"
#include "tests/support/tap_errors.h"

namespace glowbeat {
namespace {

// A clean-up command whose failure leaves nothing to do (the server already
// gone, the module already unloaded).
void run_cleanup(const std::string& command) {
  if (std::system(command.c_str()) != 0) return;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::Child;
using testing::entries;
using testing::env;
using testing::output_of;
using testing::play_tone;
using testing::rows;
using testing::server_process;
using testing::start_and_wait;
using testing::TapErrors;
using testing::trimmed;

void stop_and_wait(Tap& tap) {
  tap.stop();
  tap.wait();
}

constexpr double kFramesPerSecond = 48000.0 / 1024;
constexpr std::size_t kToneBin = 85;  // 1000 Hz * 4096 / 48000 = 85.3

// What the frame callback saw, for the test thread to wait on.
class Frames {
 public:
  struct Seen {
    Clock::time_point at;
    std::size_t loudest;
    double rate;
  };

  FrameCallback callback() {
    return [this](SpectrumFrame&& frame, double rate) {
      const auto loudest =
          static_cast<std::size_t>(std::max_element(frame.begin(), frame.end()) - frame.begin());
      {
        std::lock_guard guard(lock);
        seen.push_back({Clock::now(), loudest, rate});
      }
      arrived.notify_all();
    };
  }

  // Waits until `count` frames in a row had the tone's bin; false on timeout.
  bool wait_for_tone(std::size_t count, Clock::duration timeout) {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, timeout, [&] {
      if (seen.size() < count) return false;
      return std::all_of(seen.end() - static_cast<std::ptrdiff_t>(count), seen.end(), [](const Seen& s) {
        return s.loudest + 1 >= kToneBin && s.loudest <= kToneBin + 1;
      });
    });
  }

  std::vector<Seen> snapshot() {
    std::lock_guard guard(lock);
    return seen;
  }

  std::size_t count() {
    std::lock_guard guard(lock);
    return seen.size();
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Seen> seen;
};

std::string source_outputs() { return output_of("pactl list source-outputs 2>&1"); }

// The names of the sources that record streams read from.
std::vector<std::string> recorded_sources() {
  std::map<std::string, std::string> source_names;
  for (const auto& row : rows("sources")) {
    if (row.size() >= 2) source_names[row[0]] = row[1];
  }
  std::vector<std::string> names;
  for (const auto& row : rows("source-outputs")) {
    if (row.size() >= 2) names.push_back(source_names[row[1]]);
  }
  return names;
}

std::string clients() { return output_of("pactl list clients 2>&1"); }

// The server drops a client when it sees the socket close, which nothing
// makes the closing side wait for.
bool eventually(const std::function<bool()>& holds) {
  for (int i = 0; i < 200; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return holds();
}

bool eventually_within(Clock::duration timeout, const std::function<bool()>& holds) {
  const Clock::time_point until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return holds();
}

bool lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> sink_names() {
  std::vector<std::string> names;
  for (const auto& row : rows("sinks")) {
    if (row.size() >= 2) names.push_back(row[1]);
  }
  return names;
}

constexpr const char* kFirstOutput = "glowbeat_test_out";

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    kind = env("GLOWBEAT_AUDIO_SERVER");
    dir = env("GLOWBEAT_AUDIO_SERVER_DIR");
    script = env("GLOWBEAT_AUDIO_SERVER_SCRIPT");
    if (kind.empty() || dir.empty() || script.empty())
      GTEST_SKIP() << "run through CTest, which starts the server";
    keep_output_awake();
  }

  // The capture never keeps an output awake by itself, and PipeWire lets an
  // idle one rest at once: something plays, unless a test lets it sleep.
  // PulseAudio's test server lets no output sleep, and a player there would
  // move a new output to its own rate.
  void keep_output_awake() {
    player.reset();
    if (kind != "pipewire") return;
    player.emplace(testing::play_silence());
    ASSERT_TRUE(player->started());
  }

  // PipeWire's stand-in output goes away as soon as another output comes,
  // which would make every new output a loss: a test that adds outputs
  // gives it a real one first, for that test only, as other tests on this
  // server expect the stand-in.
  void make_a_real_first_output() {
    if (kind != "pipewire") return;
    first_module = trimmed(output_of(
        std::string("pactl load-module module-null-sink rate=48000 channels=2 sink_name=") + kFirstOutput));
    ASSERT_FALSE(first_module.empty());
    run_cleanup(std::string("pactl set-default-sink ") + kFirstOutput);
  }
  void TearDown() override {
    player.reset();
    if (!first_module.empty()) run_cleanup("pactl unload-module " + first_module);
  }

  bool restart_server() {
    first_module.clear();  // went with the server
    const bool started = std::system((script + " start " + kind + " " + dir + " >/dev/null").c_str()) == 0;
    if (started) keep_output_awake();
    return started;
  }
  void kill_server() { run_cleanup(script + " kill " + dir); }
  std::string first_output() const {
    return kind == "pipewire" && !lists(sink_names(), kFirstOutput) ? "auto_null" : kFirstOutput;
  }

  std::string kind, dir, script;
  std::string first_module;              // the module of the first output this test made
  std::optional<testing::Child> player;  // silence to the default output
};

TEST_F(RealServer, ToneOnTheOutputBecomesFramesAtTheOutputsRate) {
  Frames frames;
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  Child player = play_tone();
  ASSERT_TRUE(player.started());

  ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
  // An idle null output can take two seconds to deliver its first chunk.
  ASSERT_TRUE(frames.wait_for_tone(5, 10s)) << frames.count() << " frames, none of them the tone";
  // A PipeWire server that has just started still sets itself up for a few
  // seconds and meanwhile delivers less than real time; the figures are of
  // the steady capture after that.
  std::this_thread::sleep_for(3s);
  // Long enough that a late first or last frame moves the rate well under 1 %.
  const std::size_t settled = frames.count();
  std::this_thread::sleep_for(6s);
  const std::string listed = source_outputs();
  stop_and_wait(tap);

  const std::vector<Frames::Seen> seen = frames.snapshot();
  for (const Frames::Seen& s : seen) EXPECT_EQ(s.rate, 48000.0);
  const std::vector<Frames::Seen> window(seen.begin() + static_cast<std::ptrdiff_t>(settled), seen.end());
  ASSERT_GE(window.size(), 200u);
  for (const Frames::Seen& s : window) {
    EXPECT_NEAR(static_cast<double>(s.loudest), static_cast<double>(kToneBin), 1.0);
  }
  const double seconds = std::chrono::duration<double>(window.back().at - window.front().at).count();
  const double rate = static_cast<double>(window.size() - 1) / seconds;
  EXPECT_NEAR(rate, kFramesPerSecond, kFramesPerSecond * 0.05)
      << window.size() << " frames in " << seconds << " s";

  // Recording the output's monitor, never the default input (a silent
  // microphone on the PulseAudio test server).
  EXPECT_NE(listed.find("media.name = \"Glowbeat\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("application.name = \"Glowbeat Music\""), std::string::npos) << listed;
  EXPECT_EQ(source_outputs().find("Glowbeat"), std::string::npos);
  EXPECT_TRUE(eventually([] { return clients().find("Glowbeat") == std::string::npos; })) << clients();
}

// Waits until `holds`, up to `timeout`.
bool within(Clock::duration timeout, const std::function<bool()>& holds) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!holds()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The state the server gives output `name`: RUNNING, IDLE or SUSPENDED.
std::string sink_state(const std::string& name) {
  std::istringstream listing(output_of("pactl list sinks 2>&1"));
  std::string state;
  for (std::string line; std::getline(listing, line);) {
    const std::string text = trimmed(line.substr(std::min(line.find_first_not_of(" \t"), line.size())));
    if (text.rfind("State: ", 0) == 0) state = text.substr(7);
    if (text == "Name: " + name) return state;
  }
  return "";
}

// Nothing plays: the output falls asleep as it would with no capture (here
// a second after it fell idle rather than the usual five), the capture
// waits without an error, and sound wakes both. PipeWire's PulseAudio
// server lets no such stream sleep (the native capture does that there):
// what it shows is that the stream asks for no cycle shorter than a hop.
TEST_F(RealServer, IdleOutputSleepsWhileCapturedAndSoundWakesTheCapture) {
  Frames frames;
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  if (kind == "pipewire") {
    ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
    const std::string nodes = output_of("PIPEWIRE_REMOTE=" + dir + "/pipewire-0 pw-dump 2>&1");
    const std::size_t ours = nodes.find("\"node.name\": \"Glowbeat Music\"");
    ASSERT_NE(ours, std::string::npos) << nodes;
    // Our node's own properties: from the object's start to the next one's.
    const std::size_t from = nodes.rfind("\n  {", ours);
    const std::string node = nodes.substr(from, nodes.find("\n  }", ours) - from);
    EXPECT_NE(node.find("\"node.latency\": \"1024/48000\""), std::string::npos) << node;
    EXPECT_NE(node.find("\"media.class\": \"Stream/Input/Audio\""), std::string::npos) << node;
    stop_and_wait(tap);
    return;
  }
  const std::string suspending = trimmed(output_of("pactl load-module module-suspend-on-idle timeout=1"));
  ASSERT_FALSE(suspending.empty());
  ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
  const std::string output = kFirstOutput;
  EXPECT_TRUE(within(10s, [&] { return sink_state(output) == "SUSPENDED"; }))
      << output_of("pactl list sinks 2>&1");
  // Longer asleep than a stalled server is given before the capture is lost.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(sink_state(output), "SUSPENDED");
  EXPECT_EQ(errors.all().size(), 0u);

  const std::size_t before = frames.count();
  Child tone = play_tone();
  ASSERT_TRUE(tone.started());
  ASSERT_TRUE(within(5s, [&] { return frames.count() > before; })) << "no frame after the sound came back";
  EXPECT_TRUE(frames.wait_for_tone(5, 5s)) << frames.count() << " frames, none of them the tone";
  EXPECT_EQ(sink_state(output), "RUNNING");
  stop_and_wait(tap);
  EXPECT_EQ(errors.all().size(), 0u);
  run_cleanup("pactl unload-module " + suspending);
}

// A second null output, made the default while it exists unless told not to.
class SecondOutput {
 public:
  static constexpr const char* kName = "glowbeat_test_other";

  explicit SecondOutput(std::string first_output, bool make_default = true, int rate = 48000)
      : first(std::move(first_output)) {
    module = trimmed(output_of("pactl load-module module-null-sink rate=" + std::to_string(rate) +
                               " channels=2 sink_name=" + kName));
    made_default = !module.empty() && (!make_default || become_default());
  }
  ~SecondOutput() {
    remove();
    run_cleanup("pactl set-default-sink " + first);
  }
  SecondOutput(const SecondOutput&) = delete;
  SecondOutput& operator=(const SecondOutput&) = delete;

  bool ready() const { return made_default; }
  bool become_default() { return std::system((std::string("pactl set-default-sink ") + kName).c_str()) == 0; }
  void remove() {
    if (!module.empty()) run_cleanup("pactl unload-module " + module);
    module.clear();
  }
  static std::string monitor() { return std::string(kName) + ".monitor"; }

 private:
  std::string first;
  std::string module;
  bool made_default = false;
};

TEST_F(RealServer, StartTakesTheDefaultOutputOfThatMoment) {
  ASSERT_NO_FATAL_FAILURE(make_a_real_first_output());
  Frames frames;
  SecondOutput second(first_output());
  ASSERT_TRUE(second.ready());
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  Child player = play_tone(SecondOutput::kName);
  ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
  EXPECT_TRUE(frames.wait_for_tone(5, 10s)) << frames.count() << " frames, none of them the tone";
  EXPECT_TRUE(lists(recorded_sources(), std::string(SecondOutput::kName) + ".monitor"))
      << ::testing::PrintToString(recorded_sources());
  stop_and_wait(tap);
}

// An output heard 200 ms after its monitor carries the sound: a tunnel
// that plays into the first output through a 200 ms buffer, as a sound
// server on another machine would, and the default while it exists. Its
// reported latency is the buffer's plus the first output's own.
class DistantOutput {
 public:
  static constexpr const char* kName = "glowbeat_test_distant";
  explicit DistantOutput(std::string first_output) : first(std::move(first_output)) {
    module = trimmed(output_of("pactl load-module module-tunnel-sink latency_msec=200 server=" +
                               env("PULSE_SERVER") + " sink=" + first + " sink_name=" + kName));
  }
  ~DistantOutput() {
    if (!module.empty()) run_cleanup("pactl unload-module " + module);
    run_cleanup("pactl set-default-sink " + first);
  }
  DistantOutput(const DistantOutput&) = delete;
  DistantOutput& operator=(const DistantOutput&) = delete;
  bool made() const { return !module.empty(); }
  bool become_default() const {
    return std::system((std::string("pactl set-default-sink ") + kName).c_str()) == 0;
  }

 private:
  std::string first;
  std::string module;
};

// The output latencies a capture told, in order.
class Latencies {
 public:
  LatencyCallback callback() {
    return [this](double seconds) {
      std::lock_guard guard(lock);
      told.push_back(seconds);
    };
  }
  std::vector<double> snapshot() {
    std::lock_guard guard(lock);
    return told;
  }

 private:
  std::mutex lock;
  std::vector<double> told;
};

// A capture that moves with the default to an output heard 200 ms later
// tells a latency 200 ms larger: the server's report for the output, in
// which a port's latency offset would be too: the tunnel's buffer and the
// first output's own, which moves as its buffer fills and drains. (PipeWire's PulseAudio server
// reports no latency for any output, and has no tunnel to itself.)
TEST_F(RealServer, AnOutputHeard200MsLaterIsTold200MsMore) {
  if (kind != "pulseaudio") GTEST_SKIP() << "PipeWire's PulseAudio server reports no output's latency";
  DistantOutput distant(first_output());
  ASSERT_TRUE(distant.made());
  // A player sets how far ahead the first output works; idle, it works
  // seconds ahead, and says so.
  Child player = play_tone(first_output());
  ASSERT_TRUE(player.started());
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Frames frames;
  Latencies latencies;
  Tap tap(*capture);
  tap.start(frames.callback(), errors.callback(), latencies.callback());
  tap.wait();
  ASSERT_TRUE(errors.all().empty());
  // An output that was idle works a block of seconds ahead, until it has
  // played it out; then the player's latency holds. The probe asks for the
  // latency twice a second.
  std::vector<double> told;
  const bool settled = eventually_within(6s, [&] {
    told = latencies.snapshot();
    return !told.empty() && told.back() < 0.1;
  });
  ASSERT_TRUE(settled) << ::testing::PrintToString(told);
  const std::size_t settled_from = told.size() - 1;
  std::this_thread::sleep_for(1s);
  const std::vector<double> all_near = latencies.snapshot();
  const std::vector<double> near(all_near.begin() + static_cast<std::ptrdiff_t>(settled_from),
                                 all_near.end());
  ASSERT_TRUE(distant.become_default());
  ASSERT_TRUE(
      eventually([&] { return lists(recorded_sources(), std::string(DistantOutput::kName) + ".monitor"); }));
  std::this_thread::sleep_for(2s);
  const std::vector<double> all = latencies.snapshot();
  stop_and_wait(tap);
  EXPECT_TRUE(errors.all().empty());

  ASSERT_GT(all.size(), all_near.size()) << ::testing::PrintToString(all);
  // The player asks for 200 ms, of which the server lets the first output
  // work a quarter ahead.
  constexpr double kFirstOutputAhead = 0.05;
  for (double seconds : near) EXPECT_LE(seconds, kFirstOutputAhead + 0.01) << ::testing::PrintToString(all);
  // A question about the first output may still be on its way at the move.
  const auto far = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(all_near.size()), all.end(),
                                [](double seconds) { return seconds >= 0.2; });
  ASSERT_NE(far, all.end()) << ::testing::PrintToString(all);
  for (auto it = far; it != all.end(); ++it) {
    EXPECT_GE(*it, 0.2) << ::testing::PrintToString(all);
    EXPECT_LE(*it, 0.2 + kFirstOutputAhead + 0.01) << ::testing::PrintToString(all);
  }
  std::printf("[ figure   ] latencies told: %s\n", ::testing::PrintToString(all).c_str());
}

double seconds_since(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// What a test measured, for the record; never a pass or fail.
void figure(const std::string& what, double seconds) {
  std::printf("[ figure   ] %s: %.3f s\n", what.c_str(), seconds);
  ::testing::Test::RecordProperty(what, std::to_string(seconds));
}

// The kinds of the errors a start heard, in order.
std::vector<CaptureFailure> kinds(const std::vector<CaptureError>& errors) {
  std::vector<CaptureFailure> all;
  for (const CaptureError& error : errors) all.push_back(error.kind);
  return all;
}
const std::vector<CaptureFailure> kLost{CaptureFailure::lost};

// Left to itself the server moves a stream whose source went away to another
// source, the default input (a microphone) likely among them. The capture
// instead tells of its loss, and starts again on the output that is now the
// default.
TEST_F(RealServer, OutputRemovedMidCaptureIsALossAndCaptureResumesOnTheNewDefault) {
  ASSERT_NO_FATAL_FAILURE(make_a_real_first_output());
  Frames frames;
  SecondOutput second(first_output());
  ASSERT_TRUE(second.ready());
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  Child player = play_tone(first_output());
  ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
  ASSERT_TRUE(eventually([] { return lists(recorded_sources(), SecondOutput::monitor()); }));

  const Clock::time_point removed = Clock::now();
  second.remove();
  ASSERT_TRUE(errors.wait_for(1, 10s)) << "the page never heard of the loss";
  figure("output removed to loss reported", seconds_since(removed));
  EXPECT_EQ(kinds(errors.all()), kLost);
  ASSERT_TRUE(frames.wait_for_tone(5, 15s)) << "never resumed on the new default";
  figure("output removed to the new default's tone", seconds_since(removed));
  EXPECT_EQ(recorded_sources(), std::vector<std::string>{first_output() + ".monitor"});
  stop_and_wait(tap);
  EXPECT_TRUE(recorded_sources().empty());
  EXPECT_EQ(errors.all().size(), 1u);
}

// The one output there is goes away: nothing to follow, so the capture is
// lost until an output comes back, and then it resumes on that one.
TEST_F(RealServer, LastOutputRemovedIsALossUntilAnOutputComesBack) {
  ASSERT_NO_FATAL_FAILURE(make_a_real_first_output());
  std::string module;
  for (const auto& row : rows("modules")) {
    if (row.size() >= 3 && row[1] == "module-null-sink" &&
        row[2].find(std::string("sink_name=") + kFirstOutput) != std::string::npos)
      module = row[0];
  }
  ASSERT_FALSE(module.empty()) << output_of("pactl list short modules");
  first_module.clear();  // this test unloads it and makes it anew

  Frames frames;
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
  ASSERT_TRUE(eventually([&] { return lists(recorded_sources(), first_output() + ".monitor"); }));
  run_cleanup("pactl unload-module " + module);
  ASSERT_TRUE(errors.wait_for(1, 10s)) << "the page never heard of the loss";
  EXPECT_EQ(kinds(errors.all()), kLost);
  if (kind == "pulseaudio") {
    // No output at all, and never the microphone instead.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(recorded_sources().empty()) << ::testing::PrintToString(recorded_sources());
  }

  const Clock::time_point back = Clock::now();
  const std::string again = output_of(std::string("pactl load-module module-null-sink rate=48000 channels=2 "
                                                  "format=float32le sink_name=") +
                                      kFirstOutput);
  ASSERT_FALSE(again.empty());
  if (kind == "pipewire") first_module = again.substr(0, again.find_first_of(" \n"));
  run_cleanup(std::string("pactl set-default-sink ") + kFirstOutput);
  ASSERT_TRUE(within(10s, [] {
    return recorded_sources() == std::vector<std::string>{std::string(kFirstOutput) + ".monitor"};
  })) << ::testing::PrintToString(recorded_sources());
  figure("output back to its monitor recorded", seconds_since(back));
  // PipeWire's stand-in output, which the capture resumed on, goes as the new
  // output comes: a second loss, unless the new default was followed first.
  EXPECT_LE(errors.all().size(), kind == "pipewire" ? 2u : 1u);
  stop_and_wait(tap);
}

TEST_F(RealServer, ServerDeathIsALossAndCaptureResumesOnceAServerIsBack) {
  Frames frames;
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  {
    Child player = play_tone();
    ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
    ASSERT_TRUE(frames.wait_for_tone(5, 10s));
    const Clock::time_point killed = Clock::now();
    kill_server();
    ASSERT_TRUE(errors.wait_for(1, 10s)) << "the page never heard of the loss";
    figure("server killed to loss reported", seconds_since(killed));
    EXPECT_EQ(kinds(errors.all()), kLost);
    std::this_thread::sleep_for(300ms);
    const std::size_t after_death = frames.count();
    std::this_thread::sleep_for(1s);  // attempts to start again meet no server
    EXPECT_EQ(frames.count(), after_death) << "frames kept coming from a dead server";
  }

  ASSERT_TRUE(restart_server());
  const Clock::time_point back = Clock::now();
  const std::size_t before = frames.count();
  ASSERT_TRUE(within(10s, [] { return !recorded_sources().empty(); })) << "never resumed by itself";
  figure("server back to the stream recording again", seconds_since(back));
  ASSERT_TRUE(within(10s, [&] { return frames.count() > before; })) << "no frame since it resumed";
  figure("server back to first frame", seconds_since(back));
  Child player = play_tone();
  EXPECT_TRUE(frames.wait_for_tone(5, 10s)) << frames.count() << " frames, none of them the tone";
  EXPECT_EQ(errors.all().size(), 1u);
  stop_and_wait(tap);

  Frames again;  // and a start of the user's own works as ever
  ASSERT_EQ(start_and_wait(tap, again.callback(), errors), std::nullopt);
  EXPECT_TRUE(again.wait_for_tone(5, 10s)) << again.count() << " frames, none of them the tone";
  stop_and_wait(tap);
}

// The default output changes while the capture runs: to an output that was
// there all along, or to a new one at another rate. The capture moves to
// its monitor, and frames carry its rate.
struct FollowCase {
  const char* name;
  bool exists_before;  // the output is there before the capture starts
  int rate;
};

void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.name; }

class DefaultChange : public RealServer, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(DefaultChange, CaptureMovesToTheNewDefaultsMonitor) {
  const FollowCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(make_a_real_first_output());
  Frames frames;
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  std::unique_ptr<SecondOutput> second;
  if (c.exists_before) second = std::make_unique<SecondOutput>(first_output(), false, c.rate);
  ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
  ASSERT_TRUE(eventually([&] { return lists(recorded_sources(), first_output() + ".monitor"); }));
  ASSERT_TRUE(within(10s, [&] { return frames.count() > 0; }));

  const Clock::time_point changed = Clock::now();
  if (second) {
    ASSERT_TRUE(second->become_default());
  } else {
    second = std::make_unique<SecondOutput>(first_output(), true, c.rate);
    ASSERT_TRUE(second->ready());
  }
  ASSERT_TRUE(within(10s, [] {
    return recorded_sources() == std::vector<std::string>{SecondOutput::monitor()};
  })) << ::testing::PrintToString(recorded_sources());
  figure(std::string(c.name) + ": default changed to its monitor recorded", seconds_since(changed));
  Child player = play_tone(SecondOutput::kName);
  if (c.rate == 48000) {
    EXPECT_TRUE(frames.wait_for_tone(5, 10s)) << frames.count() << " frames, none of them the tone";
  }
  const std::size_t seen = frames.count();
  ASSERT_TRUE(within(10s, [&] { return frames.count() > seen + 2; }));
  EXPECT_EQ(frames.snapshot().back().rate, static_cast<double>(c.rate));
  EXPECT_TRUE(errors.all().empty()) << "a move is no loss";
  stop_and_wait(tap);
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultChange,
                         ::testing::Values(FollowCase{"existing_output", true, 48000},
                                           FollowCase{"new_output_at_44100", false, 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the starts that reach the real backend.
class CountingCapture final : public CaptureBackend {
 public:
  explicit CountingCapture(CaptureBackend& real) : real(real) {}
  Started start(SerialQueue& queue, CaptureHandlers handlers) override {
    ++starts;
    return real.start(queue, std::move(handlers));
  }
  void stop() override { real.stop(); }
  std::atomic<int> starts{0};

 private:
  CaptureBackend& real;
};

// A server that is there but stopped: it takes connections and answers none.
TEST_F(RealServer, StalledServerEndsInTheTimeoutAndManyStartsCostOne) {
  const pid_t server = server_process(dir, {"pulseaudio", "pipewire-pulse"});
  ASSERT_GT(server, 0);
  std::unique_ptr<CaptureBackend> real = make_pulse_capture();
  CountingCapture capture(*real);
  std::vector<TapErrors> errors(1001);
  Tap tap(capture);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{server};

  const Clock::time_point begun = Clock::now();
  tap.start([](SpectrumFrame&&, double) {}, errors[0].callback());
  ASSERT_TRUE(within(5s, [&] { return capture.starts.load() == 1; }));
  Clock::duration longest{};
  for (std::size_t i = 1; i < errors.size(); ++i) {
    const Clock::time_point at = Clock::now();
    tap.start([](SpectrumFrame&&, double) {}, errors[i].callback());
    longest = std::max(longest, Clock::now() - at);
  }
  ASSERT_TRUE(errors.back().wait_for(1, 20s));
  figure("stalled server: start to timeout error", seconds_since(begun));
  figure("stalled server: longest start call", std::chrono::duration<double>(longest).count());
  tap.wait();
  EXPECT_EQ(kinds(errors.back().all()), std::vector<CaptureFailure>{CaptureFailure::timed_out});
  for (std::size_t i = 0; i + 1 < errors.size(); ++i) ASSERT_TRUE(errors[i].all().empty()) << i;
  EXPECT_EQ(capture.starts.load(), 1);
  EXPECT_LT(longest, 1s) << "a start waited for the server";

  kill(server, SIGCONT);
  EXPECT_TRUE(eventually([] { return clients().find("Glowbeat") == std::string::npos; })) << clients();
}

// A server that stops answering while the capture runs has, for the user,
// gone: the capture is lost, and comes back once the server goes on.
TEST_F(RealServer, ServerStalledMidCaptureIsALossAndCaptureResumesWhenItGoesOn) {
  const pid_t server = server_process(dir, {"pulseaudio", "pipewire-pulse"});
  ASSERT_GT(server, 0);
  Frames frames;
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  Child player = play_tone();
  ASSERT_EQ(start_and_wait(tap, frames.callback(), errors), std::nullopt);
  ASSERT_TRUE(frames.wait_for_tone(5, 10s));
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{server};

  const Clock::time_point stalled = Clock::now();
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  ASSERT_TRUE(errors.wait_for(1, 15s)) << "the page never heard of the stall";
  figure("server stalled to loss reported", seconds_since(stalled));
  EXPECT_EQ(kinds(errors.all()), kLost);

  const Clock::time_point going_on = Clock::now();
  ASSERT_EQ(kill(server, SIGCONT), 0);
  const std::size_t before = frames.count();
  ASSERT_TRUE(within(15s, [&] { return frames.count() > before + 5; })) << "never resumed by itself";
  figure("server going on to frames again", seconds_since(going_on));
  EXPECT_TRUE(frames.wait_for_tone(5, 10s));
  stop_and_wait(tap);
  EXPECT_EQ(errors.all().size(), 1u);
}

// Outside CTest these would meet whatever server the user runs.
bool run_by_ctest() { return !env("GLOWBEAT_PRIVATE_PULSE_SERVER").empty(); }

// PULSE_SERVER names a socket that nobody listens on.
TEST(NoServer, StartFailsWithConnectionRefusedAndStopLeavesNothing) {
  if (!run_by_ctest()) GTEST_SKIP() << "run through CTest, which points PULSE_SERVER at no server";
  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  const std::size_t threads = entries("/proc/self/task");
  const std::size_t files = entries("/proc/self/fd");
  bool called = false;
  const std::optional<CaptureError> error = start_and_wait(
      tap, [&](SpectrumFrame&&, double) { called = true; }, errors);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, CaptureFailure::no_server) << error->message;
  stop_and_wait(tap);
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), files);
  EXPECT_FALSE(called);
}

// PULSE_SERVER names a socket that takes connections into its backlog and
// never reads them: the server that hangs.
TEST(SilentServer, StartGivesUpWithinSeconds) {
  if (!run_by_ctest()) GTEST_SKIP() << "run through CTest, which points PULSE_SERVER at the socket";
  const std::string server = env("PULSE_SERVER");
  ASSERT_EQ(server.rfind("unix:", 0), 0u);
  const std::string path = server.substr(5);
  testing::SilentSocket listener(path);
  ASSERT_TRUE(listener.ready()) << path;

  std::unique_ptr<CaptureBackend> capture = make_pulse_capture();
  TapErrors errors;
  Tap tap(*capture);
  const Clock::time_point begun = Clock::now();
  const std::optional<CaptureError> error = start_and_wait(
      tap, [](SpectrumFrame&&, double) {}, errors);
  const auto took = Clock::now() - begun;
  stop_and_wait(tap);

  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, CaptureFailure::timed_out) << error->message;
  EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace glowbeat
