/*
 * Drives the app with page commands, feeds samples into a scripted capture and checks which frames
 * come out as receiveBins scripts in the shell's record. A frame is made on the capture's queue
 * and posted, then delivered only when the test runs the main context. That gap is what the tests
 * use: a command, a failed start, a lost page or the app's end is put between making and
 * delivering, and the scripts show what survived. A test that ran the main context too early would
 * have nothing left to drop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/frame.h"
#include "tests/app/app_fixture.h"
#include "tests/app/capture_feed.h"

namespace glowbeat::testing {
namespace {

class FrameDelivery : public AppTest {
 protected:
  // Frames of the running capture, made on its queue and posted; not yet
  // run on the main context.
  void make_frames(std::size_t frames) { ASSERT_TRUE(feed(capture, tone_for_frames(frames))); }

  // rfind with position 0 can match only at the very start, so this is a prefix test. Scripts that
  // make other calls, such as error(), are not counted.
  std::size_t bins_calls() const {
    std::size_t count = 0;
    for (const auto& script : shell.scripts) count += script.rfind("receiveBins(", 0) == 0 ? 1 : 0;
    return count;
  }
};

TEST_F(FrameDelivery, EachFrameOfTheCaptureReachesThePage) {
  post("start");
  make_frames(3);
  run_main_context();
  ASSERT_EQ(shell.scripts.size(), 3u);
  for (const auto& script : shell.scripts) {
    EXPECT_EQ(frame_levels(script).size(), kFrameBins) << script.substr(0, 80);
    EXPECT_TRUE(script.ends_with("],48000.0)")) << script.substr(script.size() - 40);
  }
}

TEST_F(FrameDelivery, TextIsTheFrameThenTheRateWithoutABlank) {
  post("start");
  make_frames(1);
  run_main_context();
  ASSERT_EQ(shell.scripts.size(), 1u);
  const auto levels = frame_levels(shell.scripts[0]);
  ASSERT_EQ(levels.size(), kFrameBins);
  // The levels read from the script are formatted afresh and the whole text compared, so a stray
  // blank or a changed digit anywhere fails.
  SpectrumFrame frame(levels.begin(), levels.end());
  EXPECT_EQ(shell.scripts[0], "receiveBins(" + frame_text(frame) + ",48000.0)");
  // A 1 kHz tone at half scale: its bin stands well above the floor.
  EXPECT_GT(levels[1000 * 4096 / 48000], -20);
}

struct RateCase {
  double rate;
  std::string ending;
};

class FrameRateText : public FrameDelivery, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRateText, EndsInTheRateOfTheCapture) {
  capture.set_rate(GetParam().rate);
  post("start");
  make_frames(1);
  run_main_context();
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_TRUE(shell.scripts[0].ends_with(GetParam().ending))
      << shell.scripts[0].substr(shell.scripts[0].size() - 30);
}

// Whole rates must carry one decimal, as in 48000.0, and 22050.5 must keep its half.
INSTANTIATE_TEST_SUITE_P(Table, FrameRateText,
                         ::testing::Values(RateCase{48000.0, "],48000.0)"}, RateCase{44100.0, "],44100.0)"},
                                           RateCase{96000.0, "],96000.0)"}, RateCase{22050.5, "],22050.5)"}));

// Frames already posted when a command comes: which of them still reach the page.
struct PendingCase {
  std::string command;
  std::size_t delivered;
};

void PrintTo(const PendingCase& c, std::ostream* out) { *out << '"' << c.command << '"'; }

class PendingFrames : public FrameDelivery, public ::testing::WithParamInterface<PendingCase> {};

// All four frames are posted before the command and nothing is delivered until after it, so the
// count depends on the command alone.
TEST_P(PendingFrames, SurviveOnlyACommandThatKeepsTheGeneration) {
  post("start");
  make_frames(4);
  post(GetParam().command);
  run_main_context();
  EXPECT_EQ(bins_calls(), GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(Table, PendingFrames,
                         ::testing::Values(PendingCase{"full", 4}, PendingCase{"stop", 0},
                                           PendingCase{"start", 0}, PendingCase{"Spotify", 0},
                                           PendingCase{"", 0}));

TEST_F(FrameDelivery, AfterARestartOnlyTheNewCapturesFramesArrive) {
  post("start");
  make_frames(2);
  // The first capture's two frames are still waiting here. Five are made in all and three may
  // arrive.
  post("start");
  make_frames(3);
  run_main_context();
  EXPECT_EQ(bins_calls(), 3u);
}

TEST_F(FrameDelivery, FramesKeepComingThroughFullScreen) {
  post("start");
  make_frames(2);
  run_main_context();
  post("full");
  // The running capture already holds enough samples, so each further kSamplesPerFrame makes a
  // frame: 2 before and 2 after give the 4 below.
  ASSERT_TRUE(feed(capture, std::vector<float>(2 * kSamplesPerFrame, 0.25f)));
  run_main_context();
  EXPECT_EQ(bins_calls(), 4u);
  EXPECT_EQ(shell.full_screen_toggles, 1);
}

TEST_F(FrameDelivery, FramesOfAFailedStartAttemptNeverArrive) {
  post("start");
  make_frames(2);
  capture.fail_start({CaptureFailure::no_server});
  post("start");
  run_main_context();
  // Comparing the list with its own first element checks that the error is the only script.
  EXPECT_EQ(shell.scripts, std::vector<std::string>{shell.scripts.front()});
  EXPECT_TRUE(shell.scripts.front().starts_with("error('"));
}

TEST_F(FrameDelivery, FramesPostedBeforeTheAppWentAwayAreDropped) {
  post("start");
  make_frames(3);
  // The posted tasks outlive the app and still run below. The record belongs to the fixture, so it
  // can be read afterwards.
  app.reset();
  run_main_context();
  EXPECT_TRUE(shell.scripts.empty());
}

TEST_F(FrameDelivery, SilenceIsDeliveredAtTheFloor) {
  post("start");
  ASSERT_TRUE(feed(capture, std::vector<float>(kSamplesToFirstFrame, 0.0f)));
  run_main_context();
  ASSERT_EQ(shell.scripts.size(), 1u);
  const auto levels = frame_levels(shell.scripts[0]);
  ASSERT_EQ(levels.size(), kFrameBins);
  for (long long level : levels) ASSERT_EQ(level, -120);
}

// A page whose web process died asked for nothing more: its capture stops,
// and frames already posted for it reach no page, not even the reloaded one.
TEST_F(FrameDelivery, PageLostStopsCaptureAndDropsFramesOnTheirWay) {
  post("start");
  make_frames(2);
  // Discards the calls made by the start, so that the next new_calls() holds only what page_lost()
  // caused.
  new_calls();
  const auto before = generation();
  app->page_lost();
  wait_for_capture();
  EXPECT_EQ(new_calls(), kStopCalls);
  EXPECT_FALSE(capture.running());
  EXPECT_EQ(generation(), before + 1);
  run_main_context();
  EXPECT_EQ(bins_calls(), 0u);

  post("start");  // the reloaded page starts afresh
  make_frames(1);
  run_main_context();
  // One and not three: the new start must not revive the two frames dropped before it.
  EXPECT_EQ(bins_calls(), 1u);
}

}  // namespace
}  // namespace glowbeat::testing
