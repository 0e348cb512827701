// The real program in a real window, with a PulseAudio server of these tests'
// own that they kill, stall and strip of its output: capture mends itself
// whatever was pressed meanwhile. And a page that floods the program: the
// window ends in the state of the last command, soon, without growing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_layout.h"
#include "tests/app/application_name.h"
#include "tests/app/audio_server.h"
#include "tests/app/child_process.h"
#include "tests/app/desktop.h"
#include "tests/app/page_harness.h"
#include "tests/support/waiting_connections.h"

namespace glowbeat::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kToneHz = 1000;

std::filesystem::path artifact(const std::string& name) {
  return std::filesystem::path(GLOWBEAT_ARTIFACTS_DIR) / name;
}

double seconds_since(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The resident memory of process `pid` in KiB, as /proc tells it; 0 when unknown.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class WindowRecovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/glowbeat-recovery-XXXXXX";
    server = new AudioServer(mkdtemp(name));
    if (server->started()) server->play_tone(kToneHz);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server->started()) << "no PulseAudio server for the tests";
    ASSERT_GT(harness.port(), 0);
  }

  void launch() {
    app.reset();
    ASSERT_TRUE(application_name_free())
        << "the program of an earlier launch still holds its name on the bus";
    app = std::make_unique<ChildProcess>(std::vector<std::string>{layout.program().string()},
                                         layout.environment(server->pulse_server()),
                                         layout.root() / "glowbeat");
    const auto found = desktop::find_window(app->pid());
    ASSERT_TRUE(found) << "no window; the program, " << app->state() << ", said:\n" << app->standard_error();
    ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready > 0; }))
        << "the page never came up; the program said:\n"
        << app->standard_error();
  }

  bool post_text(const std::string& body) {
    return harness.command(R"({"do":"post","body":)" + json_string(body) + "}");
  }

  bool frames_arrive(long more = 5, std::chrono::milliseconds within = 20s) {
    const long from = harness.report().frames;
    return harness.wait_until([&](const PageReport& r) { return r.frames >= from + more; }, within);
  }

  bool frames_stay_away(std::chrono::milliseconds time) {
    const long from = harness.report().frames;
    harness.pass(time);
    return harness.report().frames == from;
  }

  // Whether the server comes to hold a capture of the program's (or, with
  // `held` false, none) within `limit`. Frames follow when the server next
  // renders its output, which a null output with no one asking for a short
  // latency may do up to seconds later.
  bool capture_on_server(std::chrono::milliseconds limit, bool held = true) {
    const auto end = Clock::now() + limit;
    while (server->holds_glowbeat_objects() != held) {
      if (Clock::now() > end) return false;
      harness.pass(50ms);
    }
    return true;
  }

  std::vector<std::string> reports(const std::string& kind) const {
    std::vector<std::string> found;
    for (const auto& line : harness.report().lines) {
      if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
    }
    return found;
  }

  // The error calls the page got, by their code.
  std::vector<std::string> codes() const {
    std::vector<std::string> found;
    for (const auto& message : harness.report().errors) {
      const auto at = message.rfind("Audio error ");
      found.push_back(at == std::string::npos ? message : message.substr(at + 12));
    }
    return found;
  }

  std::string socket_path() const {
    const std::string& address = server->pulse_server();
    return address.rfind("unix:", 0) == 0 ? address.substr(5) : address;
  }

  // Brings the server's one output back as the server's script made it,
  // playing the tone.
  void restore_output() const {
    if (server->pactl({"list", "short", "sinks"}).find("glowbeat_test_out") == std::string::npos) {
      server->pactl({"load-module", "module-null-sink", "sink_name=glowbeat_test_out", "rate=48000",
                     "channels=2", "format=float32le"});
      server->pactl({"set-default-sink", "glowbeat_test_out"});
    }
    server->play_tone(kToneHz);
  }

  inline static AudioServer* server = nullptr;
  PageHarness harness;
  AppLayout layout{harness.port()};
  std::unique_ptr<ChildProcess> app;
};

// The server dies under a running capture and start is pressed again and
// again while it is away: each press hears that capture is being brought
// back, and once a server is there the frames come without a press.
TEST_F(WindowRecovery, AStartPressedWhileTheServerIsAwayNeverEndsTheRecovery) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  server->kill_now();
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }))
      << app->standard_error();
  for (std::size_t press = 2; press <= 4; ++press) {
    ASSERT_TRUE(post_text("start"));
    ASSERT_TRUE(harness.wait_until([&](const PageReport& r) { return r.errors.size() == press; }))
        << "press " << press;
    harness.pass(1200ms);  // tried again meanwhile, without a word
  }
  EXPECT_EQ(codes(), std::vector<std::string>(4, "11"));

  ASSERT_TRUE(server->start_again());
  const auto back = Clock::now();
  EXPECT_TRUE(capture_on_server(3s)) << app->standard_error();
  const double captured = seconds_since(back);
  server->play_tone(kToneHz);
  EXPECT_TRUE(frames_arrive(1)) << app->standard_error();
  std::printf("[ figure   ] server back: captured after %.3f s, first frame after %.3f s\n", captured,
              seconds_since(back));
  EXPECT_EQ(harness.report().errors.size(), 4u);
}

// The same on the real page, pressed as a person does: its card after Try
// again while the server is away, and live again once it is back.
TEST_F(WindowRecovery, TheRealPageComesBackLiveAfterTryAgainWhileTheServerWasAway) {
  layout.put_real_page(harness.port());
  launch();
  const auto shown = [&] { return reports("state").empty() ? std::string() : reports("state").back(); };
  ASSERT_TRUE(harness.command(R"({"do":"click","id":"toggle"})"));
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown().rfind("live|", 0) == 0; }))
      << "shows " << shown();
  server->kill_now();
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown().rfind("error|", 0) == 0; }))
      << "shows " << shown();
  for (int press = 0; press < 3; ++press) {
    const std::size_t changes = reports("state").size();
    ASSERT_TRUE(harness.command(R"({"do":"click","id":"retry"})"));
    // Starting, then the card again.
    ASSERT_TRUE(harness.wait_until([&](const PageReport&) {
      return reports("state").size() > changes && shown().rfind("error|", 0) == 0;
    })) << "shows "
        << shown();
  }
  harness.pass(500ms);  // painted as it now stands
  EXPECT_EQ(shown().substr(0, 6), "error|");
  const auto area = desktop::screen();
  ASSERT_TRUE(area);
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-recovering-after-try-again.png"), *area));

  ASSERT_TRUE(server->start_again());
  server->play_tone(kToneHz);
  EXPECT_TRUE(harness.wait_until([&](const PageReport&) { return shown().rfind("live|", 0) == 0; }))
      << "shows " << shown() << "\n"
      << app->standard_error();
}

// No output to capture: the start is tried again until one appears, and
// the page hears of it once.
TEST_F(WindowRecovery, AStartWithNoOutputCapturesOnceAnOutputAppears) {
  launch();
  server->pactl({"unload-module", "module-null-sink"});
  struct Restore {
    std::function<void()> restore;
    ~Restore() { restore(); }
  } restore{[this] { restore_output(); }};
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }))
      << app->standard_error();
  EXPECT_TRUE(frames_stay_away(2500ms));
  EXPECT_EQ(codes(), std::vector<std::string>{"5"});

  restore_output();
  const auto appeared = Clock::now();
  EXPECT_TRUE(capture_on_server(3s)) << app->standard_error();
  const double captured = seconds_since(appeared);
  EXPECT_TRUE(frames_arrive(1)) << app->standard_error();
  std::printf("[ figure   ] output appeared: captured after %.3f s, first frame after %.3f s\n", captured,
              seconds_since(appeared));
  EXPECT_EQ(codes(), std::vector<std::string>{"5"});
}

// A server that takes connections and answers none: however often the
// start is tried, by the program or by presses, one connection waits in
// its queue, the page hears that it does not answer, and once it goes on
// the waiting connection is served.
TEST_F(WindowRecovery, AStalledServerIsSentOneConnectionAndIsCapturedOnceItAnswers) {
  launch();
  ASSERT_EQ(waiting_connections(socket_path()), 0) << "ss cannot see " << socket_path();
  ASSERT_TRUE(server->stall());
  struct Resume {
    const AudioServer& server;
    ~Resume() { server.resume(); }
  } resume{*server};

  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }))
      << app->standard_error();
  int most = 0;
  const auto watch = [&](std::chrono::milliseconds time) {
    for (const auto end = Clock::now() + time; Clock::now() < end;) {
      most = std::max(most, waiting_connections(socket_path()));
      harness.pass(200ms);
    }
  };
  watch(5s);  // the program's own tries
  for (int press = 0; press < 3; ++press) {
    ASSERT_TRUE(post_text("start"));
    watch(1s);
  }
  watch(4s);
  EXPECT_EQ(most, 1);
  // Once for the first start, and once for each press that did not join a
  // start still waiting.
  const std::vector<std::string> timed_out = codes();
  EXPECT_GE(timed_out.size(), 2u);
  EXPECT_EQ(timed_out, std::vector<std::string>(timed_out.size(), "8"));

  server->resume();
  const auto answered = Clock::now();
  EXPECT_TRUE(capture_on_server(3s)) << app->standard_error();
  const double captured = seconds_since(answered);
  EXPECT_TRUE(frames_arrive(1)) << app->standard_error();
  std::printf(
      "[ figure   ] stalled server: at most %d connection waiting; once it went on, captured after %.3f s, "
      "first frame after %.3f s\n",
      most, captured, seconds_since(answered));
  EXPECT_EQ(codes(), timed_out);
}

// Stopped while the stalled server still holds the connection that waits:
// once the server goes on it keeps no client of the program's.
TEST_F(WindowRecovery, AStopWhileTheServerIsStalledLeavesItNothingOnceItGoesOn) {
  launch();
  ASSERT_TRUE(server->stall());
  struct Resume {
    const AudioServer& server;
    ~Resume() { server.resume(); }
  } resume{*server};
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }))
      << app->standard_error();
  ASSERT_TRUE(post_text("stop"));
  harness.pass(1500ms);  // no start is tried any more
  EXPECT_EQ(waiting_connections(socket_path()), 1);
  server->resume();
  EXPECT_TRUE(capture_on_server(5s, false)) << server->pactl({"list", "clients"});
  EXPECT_TRUE(frames_stay_away(1s));
}

// A page that floods the program, in one turn: the window is in the state
// of the last command within a second, and the program stays its size.
enum class Outcome { listening, stopped, windowed, full_screen, ignored };

struct FloodCase {
  const char* name;
  std::string body;
  long count;
  int length;        // when not 0, the body is this many letters
  const char* last;  // posted after the flood, in the same turn; may be none
  Outcome outcome;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class Flood : public WindowRecovery, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(Flood, LeavesTheWindowInTheStateOfTheLastCommand) {
  const FloodCase& c = GetParam();
  launch();
  const auto area = desktop::screen();
  ASSERT_TRUE(area);
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("full").empty(); }));
  const int windowed_width = harness.report().width;
  const long before = resident_kib(app->pid());

  std::string command = R"({"do":"post-many","body":)" + json_string(c.body) +
                        ",\"count\":" + std::to_string(c.count) + ",\"length\":" + std::to_string(c.length);
  if (c.last != nullptr) command += ",\"last\":" + json_string(c.last);
  ASSERT_TRUE(harness.command(command + "}"));
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("posted").empty(); }, 120s));
  const auto posted = Clock::now();

  switch (c.outcome) {
    case Outcome::listening:
      EXPECT_TRUE(capture_on_server(1s)) << app->standard_error();
      break;
    case Outcome::full_screen:
      EXPECT_TRUE(harness.wait_until([&](const PageReport& r) { return r.width == area->width; }, 1s))
          << "width " << harness.report().width;
      break;
    case Outcome::stopped:
    case Outcome::windowed:
    case Outcome::ignored:
      harness.pass(1s);
      break;
  }
  const double settled = seconds_since(posted);
  harness.pass(1s);  // and it stays so
  switch (c.outcome) {
    case Outcome::listening:
      EXPECT_TRUE(frames_arrive());
      break;
    case Outcome::stopped:
    case Outcome::ignored:
      EXPECT_TRUE(frames_stay_away(1s));
      EXPECT_FALSE(server->holds_glowbeat_objects());
      break;
    case Outcome::full_screen:
      EXPECT_EQ(harness.report().width, area->width);
      break;
    case Outcome::windowed:
      EXPECT_EQ(harness.report().width, windowed_width);
      break;
  }
  EXPECT_EQ(harness.report().frames == 0, c.outcome != Outcome::listening) << harness.report().frames;
  const std::vector<std::string> full = reports("full");
  EXPECT_EQ(full.back(), c.outcome == Outcome::full_screen ? "true" : "false");
  EXPECT_LE(full.size(), c.outcome == Outcome::full_screen ? 2u : 1u) << "the window flipped";
  const long after = resident_kib(app->pid());
  std::printf("[ figure   ] %s: settled %.3f s after the flood, window process %ld -> %ld KiB\n", c.name,
              settled, before, after);
  EXPECT_LT(after - before, 64 * 1024) << "the window process grew";

  // And the next command is carried out as ever.
  ASSERT_TRUE(post_text(c.outcome == Outcome::listening ? "stop" : "start"));
  EXPECT_TRUE(capture_on_server(5s, c.outcome != Outcome::listening));
  if (c.outcome != Outcome::listening) {
    EXPECT_TRUE(frames_arrive());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Flood,
    ::testing::Values(FloodCase{"AMillionStarts", "start", 1000000, 0, nullptr, Outcome::listening},
                      FloodCase{"AMillionStartsThenStop", "start", 1000000, 0, "stop", Outcome::stopped},
                      FloodCase{"TenThousandFull", "full", 10000, 0, nullptr, Outcome::windowed},
                      FloodCase{"TenThousandAndOneFull", "full", 10001, 0, nullptr, Outcome::full_screen},
                      FloodCase{"AHundredMegabyteBody", "", 1, 100 * 1000 * 1000, nullptr, Outcome::ignored},
                      FloodCase{"BodiesOf65Characters", "", 1000, 65, nullptr, Outcome::ignored},
                      // Any other string starts capture, up to the longest a command may be.
                      FloodCase{"BodiesOf64Characters", "", 1000, 64, nullptr, Outcome::listening}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glowbeat::testing
