#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "tests/app/app_fixture.h"

namespace glowbeat::testing {
namespace {

const std::string kErrorText =
    "Glowbeat could not capture the system audio. Check that PulseAudio or PipeWire is running, then try "
    "again.";

std::string error_call(const std::string& code) {
  return "error('" + kErrorText + " Audio error " + code + "')";
}

struct CommandCase {
  std::string body;
  std::int64_t session;               // after the command
  std::vector<std::string> calls;     // capture calls the command made
  std::optional<std::string> opened;  // the address the browser got
  int toggles;                        // full-screen toggles
  bool running;                       // capture runs afterwards
};

// GoogleTest finds this by the argument's type and prints the body in place of the struct's raw
// bytes when a case fails.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << '"' << c.body << '"'; }

// A command's effects, read after it has been posted.
class CommandTest : public AppTest, public ::testing::WithParamInterface<CommandCase> {
 protected:
  void expect_effects(const CommandCase& c) {
    EXPECT_EQ(generation(), c.session);
    EXPECT_EQ(new_calls(), c.calls);
    EXPECT_EQ(shell.opened, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
    EXPECT_EQ(shell.full_screen_toggles, c.toggles);
    EXPECT_EQ(capture.running(), c.running);
  }
};

class CommandFromIdle : public CommandTest {};

TEST_P(CommandFromIdle, HasItsEffects) {
  const CommandCase& c = GetParam();
  post(c.body);
  expect_effects(c);
  EXPECT_TRUE(shell.scripts.empty());
}

// Bodies are matched whole and by case: "Full", " stop" and "stop " do not act as "full" or "stop"
// but start the capture, as does the empty body. The explicit length 5 keeps the zero byte in
// "full\0", which would otherwise end the string and make it "full". Only the exact service names
// also open an address.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandFromIdle,
    ::testing::Values(CommandCase{"full", 0, {}, std::nullopt, 1, false},
                      // Stopping an idle tap still counts a generation and touches no audio object.
                      CommandCase{"stop", 1, {}, std::nullopt, 0, false},
                      CommandCase{"start", 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{"", 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{"Full", 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{" stop", 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{"stop ", 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{std::string("full\0", 5), 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{"spotify", 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{"Apple  Music", 1, kStartCalls, std::nullopt, 0, true},
                      CommandCase{"Spotify", 1, kStartCalls, "https://open.spotify.com/", 0, true},
                      CommandCase{"YouTube", 1, kStartCalls, "https://www.youtube.com/", 0, true},
                      CommandCase{"Apple Music", 1, kStartCalls, "https://music.apple.com/", 0, true},
                      CommandCase{"TIDAL", 1, kStartCalls, "https://listen.tidal.com/", 0, true}));

class CommandWhileRunning : public CommandTest {};

TEST_P(CommandWhileRunning, HasItsEffects) {
  const CommandCase& c = GetParam();
  post("start");
  // The start took the generation to 1; its calls are dropped so that c.calls covers the command
  // alone.
  new_calls();
  post(c.body);
  expect_effects(c);
  if (!c.running) {
    EXPECT_TRUE(!capture.held());
  }
}

// A start while running stops the old capture first, yet counts as one command: the generation
// goes from 1 to 2, not 3. "full" leaves both the capture and the generation alone.
INSTANTIATE_TEST_SUITE_P(Table, CommandWhileRunning,
                         ::testing::Values(CommandCase{"full", 1, {}, std::nullopt, 1, true},
                                           CommandCase{"stop", 2, kStopCalls, std::nullopt, 0, false},
                                           CommandCase{"start", 2, joined(kStopCalls, kStartCalls),
                                                       std::nullopt, 0, true},
                                           CommandCase{"TIDAL", 2, joined(kStopCalls, kStartCalls),
                                                       "https://listen.tidal.com/", 0, true}));

TEST_F(AppTest, ServicesOpenInTableOrderEachTimeAsked) {
  for (const char* name : {"Spotify", "YouTube", "Apple Music", "TIDAL"}) post(name);
  EXPECT_EQ(shell.opened,
            (std::vector<std::string>{"https://open.spotify.com/", "https://www.youtube.com/",
                                      "https://music.apple.com/", "https://listen.tidal.com/"}));
  EXPECT_EQ(generation(), 4);
}

// A held Enter or a page posting in a loop: the browser opens once, while
// every request is still a command that starts capture afresh.
TEST_F(AppTest, AFloodOfServiceRequestsOpensTheBrowserOnce) {
  for (int i = 0; i < 200; ++i) send("Spotify");
  send("YouTube");  // another service has a spacing of its own
  wait_for_capture();
  run_main_context();
  EXPECT_EQ(shell.opened,
            (std::vector<std::string>{"https://open.spotify.com/", "https://www.youtube.com/"}));
  EXPECT_EQ(generation(), 201);
  EXPECT_TRUE(capture.running());
}

// A browser that cannot start is said in the page, named by the service
// and the reason; the capture the request started runs on.
TEST_F(AppTest, AFailedLaunchIsToldToThePage) {
  post("Apple Music");
  post("TIDAL");
  ASSERT_EQ(shell.failures.size(), 2u);
  shell.scripts.clear();
  shell.failures[0](BrowserFailure::no_handler);
  shell.failures[1](BrowserFailure::not_started);
  EXPECT_EQ(shell.scripts, (std::vector<std::string>{"serviceFailed('Apple Music','no-browser')",
                                                     "serviceFailed('TIDAL','not-started')"}));
  EXPECT_TRUE(capture.running());
  EXPECT_EQ(generation(), 2);
}

TEST(App, ALaunchThatFailsAfterTheAppHasGoneTellsNoOne) {
  ScriptedCapture capture;
  ShellRecord shell;
  RecordingBrowser browser{shell, capture};
  auto app = App::create(capture, browser);
  app->receive(PageMessage{true, "Spotify"});
  app.reset();
  ASSERT_EQ(shell.failures.size(), 1u);
  shell.failures[0](BrowserFailure::no_handler);
  EXPECT_TRUE(shell.scripts.empty());
}

// The spacing is counted from each launch, per service: a request within
// it opens nothing and does not push the next launch further off.
TEST(ServiceLaunches, OneLaunchAServiceInEveryThreeSeconds) {
  using namespace std::chrono_literals;
  struct Ask {
    std::chrono::milliseconds at;
    const char* name;
    bool opens;
  };
  const std::vector<Ask> asks = {
      {0ms, "Spotify", true},     {0ms, "Spotify", false},    {10ms, "YouTube", true},
      {2999ms, "Spotify", false}, {3000ms, "Spotify", true},  {3009ms, "YouTube", false},
      {3010ms, "YouTube", true},  {5000ms, "Spotify", false}, {6000ms, "Spotify", true},
      {6000ms, "spotify", false}, {6000ms, "start", false},   {6000ms, "TIDAL", true},
  };
  ServiceLaunches launches;
  const ServiceLaunches::Clock::time_point origin{};
  for (const Ask& ask : asks) {
    const auto address = launches.launch(ask.name, origin + 1h + ask.at);
    EXPECT_EQ(address.has_value(), ask.opens) << ask.name << " at " << ask.at.count() << " ms";
    if (address) {
      EXPECT_EQ(*address, *service_address(ask.name));
    }
  }
}

// How a start that fails ends: which calls it made, and the code the page
// is told.
struct FailureCase {
  std::string name;
  CaptureError error;          // the backend's failure, when `rate` is none
  std::optional<double> rate;  // a rate the analyzer cannot take
  std::string code;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedStart : public AppTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedStart, StopsAndTellsThePageTheCode) {
  const FailureCase& c = GetParam();
  if (c.rate) {
    capture.set_rate(*c.rate);
  } else {
    capture.fail_start(c.error);
  }
  post("start");
  EXPECT_EQ(new_calls(), joined(kStartCalls, kStopCalls));
  EXPECT_TRUE(!capture.held());
  EXPECT_FALSE(capture.running());
  EXPECT_EQ(shell.scripts, std::vector<std::string>{error_call(c.code)});
  EXPECT_EQ(generation(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedStart,
    ::testing::Values(FailureCase{"Unknown", {CaptureFailure::other, -1}, std::nullopt, "-1"},
                      FailureCase{"NoServer", {CaptureFailure::no_server}, std::nullopt, "6"},
                      FailureCase{"NoOutput", {CaptureFailure::no_output}, std::nullopt, "5"},
                      FailureCase{"TimedOut", {CaptureFailure::timed_out}, std::nullopt, "8"},
                      FailureCase{"OtherStatus", {CaptureFailure::other, -50}, std::nullopt, "-50"},
                      FailureCase{"ZeroRate", {}, 0.0, "1"}, FailureCase{"NegativeRate", {}, -44100.0, "1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppTest, ServiceOpensInTheBrowserBeforeAStartThatFails) {
  capture.fail_start({CaptureFailure::no_server});
  post("Spotify");
  EXPECT_EQ(shell.opened, std::vector<std::string>{"https://open.spotify.com/"});
  EXPECT_EQ(shell.opened_after_calls, std::vector<std::size_t>{0});  // before the start's first call
  EXPECT_EQ(shell.scripts, std::vector<std::string>{error_call("6")});
}

// The browser opens at once; the running capture stops and starts again
// off the main thread.
TEST_F(AppTest, ServiceOpensAndTheRunningCaptureStartsAgain) {
  post("start");
  capture.clear_calls();
  post("YouTube");
  EXPECT_EQ(shell.opened, std::vector<std::string>{"https://www.youtube.com/"});
  EXPECT_EQ(new_calls(), joined(kStopCalls, kStartCalls));
  EXPECT_TRUE(capture.running());
}

TEST_F(AppTest, LaterCommandTriesAgainAfterAFailedStart) {
  capture.fail_start({CaptureFailure::no_server}, 1);
  post("start");
  post("start");
  EXPECT_EQ(shell.scripts.size(), 1u);
  EXPECT_TRUE(capture.running());
  EXPECT_EQ(generation(), 2);
}

TEST_F(AppTest, EveryFailedStartIsReportedOnce) {
  capture.fail_start({CaptureFailure::other, -4});
  post("start");
  post("Spotify");
  post("stop");
  EXPECT_EQ(shell.scripts, (std::vector<std::string>{error_call("-4"), error_call("-4")}));
}

// A server that takes the connection and never answers: every command
// returns at once, however many come, the backend starts once, and the page
// hears the timeout once.
TEST_F(AppTest, StartsDuringAStalledStartCostOneStartAndOneError) {
  capture.fail_start({CaptureFailure::timed_out});
  ScriptedCapture::HeldStarts held(capture);
  send("start");
  ASSERT_TRUE(capture.wait_for_starts(1));
  for (int i = 0; i < 100000; ++i) send("start");
  EXPECT_EQ(generation(), 100001);
  capture.open_gate();
  wait_for_capture();
  run_main_context();
  EXPECT_EQ(new_calls(), joined(kStartCalls, kStopCalls));
  EXPECT_EQ(shell.scripts, std::vector<std::string>{error_call("8")});
}

// Runs the main context until `holds`; false after a few seconds.
template <typename Condition>
bool run_until(Condition holds) {
  // 500 rounds of 10 ms make about five seconds. The context runs before the condition is asked,
  // so work already queued counts without a sleep.
  for (int i = 0; i < 500; ++i) {
    run_main_context();
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(AppTest, ALostCaptureIsReportedAndFramesComeBackOnceItResumes) {
  post("start");
  ASSERT_TRUE(capture.lose({CaptureFailure::lost}));
  ASSERT_TRUE(run_until([&] { return !shell.scripts.empty(); }));
  EXPECT_EQ(shell.scripts, std::vector<std::string>{error_call("11")});
  ASSERT_TRUE(run_until([&] { return capture.running(); }));
  ASSERT_TRUE(feed(capture, tone_for_frames(1)));
  run_main_context();
  ASSERT_EQ(shell.scripts.size(), 2u);
  EXPECT_TRUE(shell.scripts[1].starts_with("receiveBins(")) << shell.scripts[1].substr(0, 40);
  EXPECT_EQ(generation(), 1);
}

TEST_F(AppTest, ALossThatALaterCommandOvertookIsNotReported) {
  post("start");
  ASSERT_TRUE(capture.lose({CaptureFailure::lost}));
  capture.drain();
  post("stop");
  run_main_context();
  EXPECT_TRUE(shell.scripts.empty());
}

// What the page posts but the protocol does not take changes nothing.
struct IgnoredCase {
  std::string name;
  PageMessage message;
};

void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

class IgnoredMessage : public AppTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredMessage, ChangesNothing) {
  post("start");
  new_calls();
  app->receive(GetParam().message);
  EXPECT_EQ(generation(), 1);
  EXPECT_TRUE(new_calls().empty());
  EXPECT_TRUE(capture.running());
  EXPECT_EQ(shell.full_screen_toggles, 0);
  EXPECT_TRUE(shell.opened.empty());
}

// The subframe rows with text carry bodies that act when the main frame posts them, so the frame
// alone makes the difference. In "NotAString" it is the missing body.
INSTANTIATE_TEST_SUITE_P(Table, IgnoredMessage,
                         ::testing::Values(IgnoredCase{"NotAString", PageMessage{true, std::nullopt}},
                                           IgnoredCase{"SubframeStop", PageMessage{false, "stop"}},
                                           IgnoredCase{"SubframeFull", PageMessage{false, "full"}},
                                           IgnoredCase{"SubframeStart", PageMessage{false, "start"}},
                                           IgnoredCase{"SubframeService", PageMessage{false, "Spotify"}},
                                           IgnoredCase{"SubframeNotAString",
                                                       PageMessage{false, std::nullopt}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(AppTest, EndingStopsTheRunningCapture) {
  post("start");
  new_calls();
  app->shutdown();
  EXPECT_EQ(new_calls(), kStopCalls);
  EXPECT_TRUE(!capture.held());
  EXPECT_TRUE(app->capture_released());
}

// A start that waits for a server that does not answer does not hold the
// end for longer than a moment, and the program learns that it is still
// held.
TEST_F(AppTest, EndingWhileAStartWaitsForTheServerGivesUpWaiting) {
  capture.close_gate();
  send("start");
  ASSERT_TRUE(capture.wait_for_starts(1));
  app->shutdown();
  EXPECT_FALSE(app->capture_released());
  capture.open_gate();
}

TEST_F(AppTest, EndingWhileIdleReleasesNothing) {
  app->shutdown();
  EXPECT_TRUE(new_calls().empty());
  EXPECT_TRUE(app->capture_released());
}

TEST(App, GoingAwayReleasesTheRunningCapture) {
  for (const bool started : {false, true}) {
    ScriptedCapture capture;
    ShellRecord shell;
    RecordingBrowser browser{shell, capture};
    auto app = App::create(capture, browser);
    app->receive(PageMessage{true, "start"});
    if (started) AppProbe::wait_for_capture(*app);
    app.reset();
    EXPECT_TRUE(!capture.held()) << (started ? "running" : "starting");
  }
}

// The page learns the window's state once it has loaded, and again at every
// change, however the change came about (its "full", F11, Esc, the desktop).
TEST_F(AppTest, PageIsToldOfFullScreenOnLoadAndAtEveryChange) {
  app->page_loaded();
  shell.full_screen = true;
  app->page_loaded();
  app->full_screen_changed(true);
  app->full_screen_changed(false);
  EXPECT_EQ(shell.scripts, (std::vector<std::string>{"fullScreenChanged(false)", "fullScreenChanged(true)",
                                                     "fullScreenChanged(true)", "fullScreenChanged(false)"}));
  EXPECT_EQ(generation(), 0);
  EXPECT_TRUE(new_calls().empty());
}

TEST(App, FullScreenNewsBeforeLaunchGoesNowhere) {
  ScriptedCapture capture;
  ShellRecord shell;
  RecordingBrowser browser{shell, capture};
  auto app = App::create(capture, browser);
  // launched() was not called, so the app has no page to tell and both calls must pass without
  // effect. AppTest cannot serve here because its constructor launches.
  app->full_screen_changed(true);
  app->page_loaded();
  EXPECT_TRUE(shell.scripts.empty());
}

}  // namespace
}  // namespace glowbeat::testing
