#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "capture/tap.h"
#include "tests/app/app_fixture.h"

// How the App mends a capture that failed or was lost, over the scripted
// backend: which failures it tries again by itself, what the page hears
// meanwhile, and what ends the trying.

namespace glowbeat::testing {
namespace {

using namespace std::chrono_literals;

// As often as the App tries a failed start again.
constexpr auto kRetry = kResumeInterval;

const std::string kErrorText =
    "Glowbeat could not capture the system audio. Check that PulseAudio or PipeWire is running, then try "
    "again.";

std::string error_call(int code) {
  return "error('" + kErrorText + " Audio error " + std::to_string(code) + "')";
}

class Recovery : public AppTest {
 protected:
  // Runs the main context, as the window's loop does, until `holds` or
  // `limit`; whether it held.
  template <typename Condition>
  bool run_until(Condition holds, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      run_main_context();
      if (holds()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Lets the App run for `time` with nothing expected of it.
  void run_for(std::chrono::milliseconds time) {
    run_until([] { return false; }, time);
  }

  std::size_t starts() {
    const std::vector<std::string> calls = capture.calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "start"));
  }

  // Whether a frame of the tone reaches the page, as the last thing it was told.
  bool frame_reaches_page() {
    if (!run_until([&] { return capture.running(); })) return false;
    if (!feed(capture, tone_for_frames(1))) return false;
    return run_until(
        [&] { return !shell.scripts.empty() && shell.scripts.back().starts_with("receiveBins("); });
  }

  // The error calls the page got, in order.
  std::vector<std::string> errors() const {
    std::vector<std::string> found;
    for (const auto& script : shell.scripts) {
      if (script.starts_with("error(")) found.push_back(script);
    }
    return found;
  }
};

// Each failure a start can meet: whether the App tries it again by itself,
// and the code the page hears (once, however often the start is tried).
struct RetryCase {
  const char* name;
  CaptureError error;
  bool tried_again;
  int code;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class FailedStartRecovery : public Recovery, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(FailedStartRecovery, IsTriedAgainOnlyWhereTheCauseCanPassByItself) {
  const RetryCase& c = GetParam();
  capture.fail_start(c.error, 2);
  post("start");
  ASSERT_EQ(errors(), std::vector<std::string>{error_call(c.code)});
  if (!c.tried_again) {
    run_for(3 * kRetry);
    EXPECT_EQ(starts(), 1u);
    EXPECT_FALSE(capture.running());
    return;
  }
  // The second try fails the same way, unheard; the third captures.
  ASSERT_TRUE(run_until([&] { return starts() >= 3; })) << starts() << " starts";
  EXPECT_TRUE(frame_reaches_page());
  EXPECT_EQ(errors(), std::vector<std::string>{error_call(c.code)});
  EXPECT_EQ(generation(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, FailedStartRecovery,
                         ::testing::Values(RetryCase{"NoOutput", {CaptureFailure::no_output}, true, 5},
                                           RetryCase{"TimedOut", {CaptureFailure::timed_out}, true, 8},
                                           RetryCase{"NoServer", {CaptureFailure::no_server}, false, 6},
                                           RetryCase{
                                               "OtherStatus", {CaptureFailure::other, -50}, false, -50}),
                         [](const auto& info) { return std::string(info.param.name); });

// The page hears each change of cause while the App goes on trying.
TEST_F(Recovery, ACauseThatChangesWhileTriedAgainIsToldAgain) {
  capture.fail_start({CaptureFailure::no_output}, 1);
  post("start");
  capture.fail_start({CaptureFailure::timed_out}, 1);
  ASSERT_TRUE(run_until([&] { return errors().size() == 2; }));
  EXPECT_TRUE(frame_reaches_page());
  EXPECT_EQ(errors(), (std::vector<std::string>{error_call(5), error_call(8)}));
}

// What ends the trying: a stop, a lost page, the program's end. A start
// that follows begins afresh.
TEST_F(Recovery, StopPageLossAndEndingEachEndTheTrying) {
  const std::vector<std::function<void()>> endings = {[&] { post("stop"); }, [&] { app->page_lost(); },
                                                      [&] { app->shutdown(); }};
  for (std::size_t i = 0; i < endings.size(); ++i) {
    capture.fail_start({CaptureFailure::no_output});
    post("start");
    ASSERT_TRUE(run_until([&] { return starts() == 2; })) << i;  // it is being tried again
    endings[i]();
    wait_for_capture();
    capture.clear_calls();
    run_for(3 * kRetry);
    EXPECT_EQ(starts(), 0u) << "ending " << i;
  }
}

// A later command while a retry waits: its own start, and one retry after
// it, never two.
TEST_F(Recovery, ACommandWhileARetryWaitsStartsOnceAndIsTriedOnce) {
  capture.fail_start({CaptureFailure::no_output});
  post("start");
  run_for(kRetry / 2);
  post("start");
  capture.clear_calls();
  // The first start's retry was due half a retry from now, the second's a
  // whole one, and the one after that two.
  run_for(kRetry * 3 / 2);
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(errors(), (std::vector<std::string>{error_call(5), error_call(5)}));
}

// The server goes away under a running capture, and start is pressed
// (Try again, Space) while it is away: the page is told the loss again, not
// that there is no server, and the capture comes back with the server.
TEST_F(Recovery, AStartPressedWhileTheServerIsAwayGoesOnRecovering) {
  post("start");
  capture.fail_start({CaptureFailure::no_server});
  ASSERT_TRUE(capture.lose({CaptureFailure::lost}));
  ASSERT_TRUE(run_until([&] { return errors().size() == 1; }));
  for (int press = 0; press < 3; ++press) {
    post("start");
    ASSERT_TRUE(run_until([&] { return errors().size() == 2u + press; })) << press;
    run_for(2 * kRetry);  // tried again, and no word of it
    EXPECT_EQ(errors().size(), 2u + press);
  }
  EXPECT_EQ(errors(), std::vector<std::string>(4, error_call(11)));
  capture.succeed();
  EXPECT_TRUE(frame_reaches_page());
  EXPECT_EQ(generation(), 4);
}

// Once stopped, nothing is being brought back: a start that then meets no
// server is told so and left alone.
TEST_F(Recovery, AStartAfterAStopDuringRecoveryIsToldThereIsNoServer) {
  post("start");
  capture.fail_start({CaptureFailure::no_server});
  ASSERT_TRUE(capture.lose({CaptureFailure::lost}));
  ASSERT_TRUE(run_until([&] { return errors().size() == 1; }));
  post("stop");
  post("start");
  capture.clear_calls();
  run_for(3 * kRetry);
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(errors(), (std::vector<std::string>{error_call(11), error_call(6)}));
}

// A capture that came back and is lost again: the page hears each loss.
TEST_F(Recovery, EachLossAfterFramesCameBackIsTold) {
  post("start");
  for (int loss = 1; loss <= 2; ++loss) {
    ASSERT_TRUE(capture.lose({CaptureFailure::lost}));
    ASSERT_TRUE(run_until([&] { return errors().size() == static_cast<std::size_t>(loss); })) << loss;
    ASSERT_TRUE(frame_reaches_page()) << loss;
  }
  EXPECT_EQ(errors(), std::vector<std::string>(2, error_call(11)));
}

}  // namespace
}  // namespace glowbeat::testing
