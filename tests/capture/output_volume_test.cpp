// The level the frames show is the content's, whatever the output's volume:
// the capture undoes the volume that the monitor carries, follows each
// change of it, and says when the output is muted or at no volume, against
// real servers that CTest starts. Which backend and server a run meets
// comes from the environment CTest sets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "tests/capture/frame_log.h"
#include "tests/support/tap_errors.h"

namespace glowbeat {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::FrameLog;
using testing::kCentredToneLevel;

constexpr int kSilence = -120;
// How many frames the word of a change may come late, at most: a window's length.
constexpr int kLateWord = 4;

// One turn of the knob and what the frames and the muting show after it.
struct Step {
  const char* what;
  const char* command;  // pactl's arguments, for the default output
  bool muted;           // what the capture says of the output
  // Frames after the change that may read otherwise: the first may mix
  // audio from both sides of a change of volume. Where the sound itself
  // stops or starts (muting), the window of four hops still holds the
  // other side for three more.
  int settling;
};

// In order, each from where the one before left the output.
const Step kSteps[] = {
    {"full volume", "set-sink-volume @DEFAULT_SINK@ 100%", false, 1},
    {"half volume", "set-sink-volume @DEFAULT_SINK@ 50%", false, 1},
    {"a fifth", "set-sink-volume @DEFAULT_SINK@ 20%", false, 1},
    {"muted at a fifth", "set-sink-mute @DEFAULT_SINK@ 1", true, 4},
    {"volume moved while muted", "set-sink-volume @DEFAULT_SINK@ 80%", true, 0},
    {"unmuted", "set-sink-mute @DEFAULT_SINK@ 0", false, 4},
    {"no volume", "set-sink-volume @DEFAULT_SINK@ 0%", true, 4},
    {"back to half", "set-sink-volume @DEFAULT_SINK@ 50%", false, 4},
    {"left channel alone lowered", "set-sink-volume @DEFAULT_SINK@ 30% 100%", false, 1},
    {"full volume again", "set-sink-volume @DEFAULT_SINK@ 100%", false, 1},
};

class OutputVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::env("GLOWBEAT_AUDIO_SERVER").empty())
      GTEST_SKIP() << "run through CTest, which starts the server";
  }
  void TearDown() override {
    if (std::system("pactl set-sink-mute @DEFAULT_SINK@ 0 && pactl set-sink-volume @DEFAULT_SINK@ 100%") != 0)
      ADD_FAILURE() << "the output's volume could not be put back";
  }
};

// The frames after `from`, but for the first `settling` of them.
std::vector<FrameLog::Frame> settled_after(const std::vector<FrameLog::Frame>& frames, Clock::time_point from,
                                           int settling) {
  std::vector<FrameLog::Frame> after;
  for (const FrameLog::Frame& f : frames) {
    if (f.at < from) continue;
    if (settling > 0) {
      --settling;
      continue;
    }
    after.push_back(f);
  }
  return after;
}

TEST_F(OutputVolume, TheToneReadsItsOwnLevelAtEveryVolumeAndMutingIsSaid) {
  FrameLog log;
  std::unique_ptr<CaptureBackend> capture = testing::backend_under_test();
  testing::TapErrors errors;
  Tap tap(*capture);
  testing::Child player = testing::play_centred_tone();
  ASSERT_TRUE(player.started());
  tap.start(log.frames(), errors.callback(), nullptr, log.muting());
  tap.wait();
  ASSERT_TRUE(errors.all().empty()) << ::testing::PrintToString(errors.all());
  ASSERT_TRUE(log.wait(10s, [](const auto& f, const auto&) {
    return f.size() >= 5 && f.back().level == static_cast<int>(kCentredToneLevel);
  })) << "the tone never came";

  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    const std::size_t told_before = log.muting_told().size();
    ASSERT_EQ(std::system((std::string("pactl ") + step.command).c_str()), 0);
    const Clock::time_point changed = Clock::now();
    // A second of frames after the change.
    const std::size_t before = log.count();
    ASSERT_TRUE(log.wait_for_frames(before + 45, 10s));
    const auto right = [&](const FrameLog::Frame& f) {
      return step.muted ? f.level == kSilence : std::abs(f.level - kCentredToneLevel) <= 1;
    };
    // The frames off beyond those the change itself mixes are how late the
    // word of the new volume came: on a quiet machine none; a slow one (a
    // sanitizer's build) may take a round trip of a few hops, which the
    // window's length covers.
    const std::vector<FrameLog::Frame> mixed = settled_after(log.all(), changed, step.settling);
    std::size_t late = 0;
    while (late < mixed.size() && late < static_cast<std::size_t>(kLateWord) && !right(mixed[late])) ++late;
    testing::figure(std::string(step.what) + ": frames off after the change settled",
                    static_cast<double>(late), "frames");
    const std::vector<FrameLog::Frame> after = settled_after(log.all(), changed, step.settling + kLateWord);
    ASSERT_FALSE(after.empty());
    int wrong = 0;
    std::optional<std::size_t> last_wrong;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (!right(after[i])) {
        ++wrong;
        last_wrong = i;
      }
    }
    EXPECT_EQ(wrong, 0) << wrong << " of " << after.size() << " frames off, the last at "
                        << (last_wrong ? static_cast<int>(*last_wrong) : -1) << " reading "
                        << after[last_wrong.value_or(0)].level;
    const std::vector<FrameLog::Muting> told = log.muting_told();
    const bool muted_now = !told.empty() && told.back().muted;
    EXPECT_EQ(muted_now, step.muted);
    // Said once at a change of state, never again while it holds.
    EXPECT_LE(told.size(), told_before + 1);
  }
  tap.stop();
  tap.wait();
  EXPECT_TRUE(errors.all().empty());
}

// A capture that starts on an output already muted says so before its frames.
TEST_F(OutputVolume, AStartOnAMutedOutputSaysItIsMuted) {
  ASSERT_EQ(std::system("pactl set-sink-mute @DEFAULT_SINK@ 1"), 0);
  FrameLog log;
  std::unique_ptr<CaptureBackend> capture = testing::backend_under_test();
  testing::TapErrors errors;
  Tap tap(*capture);
  testing::Child player = testing::play_centred_tone();
  tap.start(log.frames(), errors.callback(), nullptr, log.muting());
  ASSERT_TRUE(log.wait(10s, [](const auto& f, const auto& m) { return f.size() >= 5 && !m.empty(); }));
  const std::vector<FrameLog::Muting> told = log.muting_told();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told.front().muted);
  EXPECT_LE(told.front().at, log.all().front().at) << "the first frame came before the word of muting";
  ASSERT_EQ(std::system("pactl set-sink-mute @DEFAULT_SINK@ 0"), 0);
  EXPECT_TRUE(log.wait(5s, [](const auto& f, const auto& m) {
    return m.size() == 2 && !m.back().muted && f.back().level == static_cast<int>(kCentredToneLevel);
  }));
  tap.stop();
  tap.wait();
}

}  // namespace
}  // namespace glowbeat
