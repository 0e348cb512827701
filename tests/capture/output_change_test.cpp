// A change of the default output costs the display no more than a moment:
// frames keep coming across one change and through a storm of them, and the
// capture ends on the output that is the default at the end, against real
// servers that CTest starts. Which backend and server a run meets comes from
// the environment CTest sets. The strict figures are printed beside the
// bounds, which leave room for a slow, shared machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture/frame_log.h"
#include "tests/support/tap_errors.h"

namespace glowbeat {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::FrameLog;
using testing::ms;
using testing::NullOutput;

constexpr const char* kFirst = "glowbeat_change_first";
constexpr const char* kSecond = "glowbeat_change_second";

// The longest wait between two frames from `from` to `to`, including the
// wait from `from` to the first frame after it.
Clock::duration longest_gap(const std::vector<FrameLog::Frame>& frames, Clock::time_point from,
                            Clock::time_point to) {
  Clock::duration longest{};
  Clock::time_point previous = from;
  for (const FrameLog::Frame& f : frames) {
    if (f.at <= from) {
      previous = std::max(previous, f.at);
      continue;
    }
    if (f.at > to) break;
    longest = std::max(longest, f.at - previous);
    previous = f.at;
  }
  return std::max(longest, to - previous);
}

std::string recording_from() {
  std::vector<std::string> sources;
  std::string names;
  for (const auto& row : testing::rows("sources")) {
    for (const auto& out : testing::rows("source-outputs")) {
      if (row.size() >= 2 && out.size() >= 2 && out[1] == row[0]) names += row[1] + " ";
    }
  }
  return testing::trimmed(names);
}

class OutputChange : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::env("GLOWBEAT_AUDIO_SERVER").empty())
      GTEST_SKIP() << "run through CTest, which starts the server";
    // Two outputs of the test's own, so that PipeWire's stand-in, which goes
    // once another output comes, is never the one captured.
    first = std::make_unique<NullOutput>(kFirst, 48000);
    ASSERT_TRUE(first->made());
    ASSERT_TRUE(first->become_default());
  }
  void TearDown() override {
    second.reset();
    first.reset();
  }

  // Starts capturing the first output with a tone playing on the default.
  void start_on_first(Tap& tap, FrameLog& log, testing::TapErrors& errors) {
    tap.start(log.frames(), errors.callback(), nullptr, log.muting());
    tap.wait();
    ASSERT_TRUE(errors.all().empty()) << ::testing::PrintToString(errors.all());
    ASSERT_TRUE(testing::within_time(10s, [&] {
      return recording_from() == std::string(kFirst) + ".monitor";
    })) << recording_from();
    ASSERT_TRUE(log.wait_for_frames(log.count() + 20, 10s));
  }

  std::unique_ptr<NullOutput> first, second;
};

// Whether the capture had to start a fresh window (another rate) or not.
struct ChangeCase {
  const char* name;
  int rate;               // of the second output
  bool with_player;       // a 48 kHz player on the default, which moves with it
  Clock::duration bound;  // the longest gap the test allows
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class OneChange : public OutputChange, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(OneChange, FramesKeepComingAcrossAChangeOfOutput) {
  const ChangeCase& c = GetParam();
  second = std::make_unique<NullOutput>(kSecond, c.rate);
  ASSERT_TRUE(second->made());
  FrameLog log;
  std::unique_ptr<CaptureBackend> capture = testing::backend_under_test();
  testing::TapErrors errors;
  Tap tap(*capture);
  // PipeWire's graph runs at one rate, its outputs' included, and the
  // native capture at the graph's.
  const bool one_rate = testing::env("GLOWBEAT_CAPTURE_UNDER_TEST") == "pipewire";
  std::optional<testing::Child> player;
  if (c.with_player) {
    player.emplace(testing::play_centred_tone());
  } else if (one_rate) {
    // The native capture lets an output with nothing playing sleep, and a
    // sleeping output gives no frames; silence keeps it awake at the
    // graph's one rate.
    player.emplace(testing::play_silence());
  }
  ASSERT_NO_FATAL_FAILURE(start_on_first(tap, log, errors));

  // There and back: PulseAudio is slowest to start a stream on a monitor
  // that was recorded before, the way back.
  struct Leg {
    const char* name;
    const NullOutput& to;
    int rate;
  };
  const Leg legs[] = {{"there", *second, one_rate ? 48000 : c.rate}, {"back", *first, 48000}};
  for (const Leg& leg : legs) {
    SCOPED_TRACE(leg.name);
    const std::string what = std::string(c.name) + ", " + leg.name;
    const Clock::time_point changed = Clock::now();
    ASSERT_TRUE(leg.to.become_default());
    ASSERT_TRUE(testing::within_time(10s, [&] { return recording_from() == leg.to.name() + ".monitor"; }))
        << recording_from();
    ASSERT_TRUE(log.wait(10s, [&](const auto& f, const auto&) { return f.back().rate == leg.rate; }))
        << log.count() << " frames, the last at " << log.all().back().rate << " Hz, "
        << ms(Clock::now() - log.all().back().at) << " ms ago; "
        << testing::output_of("pactl list short sinks");
    if (leg.rate != 48000)
      testing::figure(what + ": change to frames at the new rate", ms(log.all().back().at - changed), "ms");
    std::this_thread::sleep_for(1500ms);
    const Clock::duration gap = longest_gap(log.all(), changed, Clock::now());
    testing::figure(what + ": longest wait for a frame across the change", ms(gap), "ms");
    // Natively the output at another rate plays at the graph's: no fresh
    // window, so no more than a change at the same rate.
    EXPECT_LE(gap, one_rate ? 150ms : c.bound);
  }
  EXPECT_TRUE(errors.all().empty()) << "a change is no loss";
  tap.stop();
  tap.wait();
}

INSTANTIATE_TEST_SUITE_P(Table, OneChange,
                         ::testing::Values(ChangeCase{"same_rate", 48000, true, 150ms},
                                           // A window at the new rate fills afresh: 93 ms of audio.
                                           // A 48 kHz player that moved there would draw
                                           // PulseAudio's output to its own rate: none plays.
                                           ChangeCase{"another_rate", 44100, false, 250ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// 200 changes in 20 s, alternating two outputs: frames keep coming at most
// of their rate, and once the storm is over the capture reads the last
// default.
TEST_F(OutputChange, AStormOfChangesKeepsMostFramesAndEndsOnTheLastDefault) {
  second = std::make_unique<NullOutput>(kSecond, 48000);
  ASSERT_TRUE(second->made());
  FrameLog log;
  std::unique_ptr<CaptureBackend> capture = testing::backend_under_test();
  testing::TapErrors errors;
  Tap tap(*capture);
  testing::Child player = testing::play_centred_tone();
  ASSERT_NO_FATAL_FAILURE(start_on_first(tap, log, errors));

  const Clock::time_point begun = Clock::now();
  constexpr int kChanges = 200;
  for (int i = 0; i < kChanges; ++i) {
    std::this_thread::sleep_until(begun + i * 100ms);
    ASSERT_TRUE(i % 2 == 0 ? second->become_default() : first->become_default());
  }
  std::this_thread::sleep_until(begun + kChanges * 100ms);
  const Clock::time_point ended = Clock::now();
  const std::vector<FrameLog::Frame> frames = log.all();
  const double seconds = std::chrono::duration<double>(ended - begun).count();
  std::size_t during = 0;
  for (const FrameLog::Frame& f : frames) during += f.at > begun && f.at <= ended;
  const double share = static_cast<double>(during) / (seconds * 48000.0 / 1024.0);
  testing::figure("storm: frames kept, share of the frame rate", share * 100, "%");
  testing::figure("storm: longest wait for a frame", ms(longest_gap(frames, begun, ended)), "ms");
  // libpulse on PipeWire's PulseAudio server does not keep the share on
  // 0.3.65 (75 %): the server moves its stream at each change. The native
  // capture opens its own stream on each new default and keeps it.
  const bool libpulse_on_pipewire = testing::env("GLOWBEAT_AUDIO_SERVER") == "pipewire" &&
                                    testing::env("GLOWBEAT_CAPTURE_UNDER_TEST") != "pipewire";
  if (!libpulse_on_pipewire) {
    EXPECT_GE(share, 0.8) << during << " frames in " << seconds << " s";
  }
  EXPECT_LE(longest_gap(frames, begun, ended), 150ms);

  // The last change made the first output the default again.
  const Clock::time_point quiet = Clock::now();
  EXPECT_TRUE(testing::within_time(5s, [&] { return recording_from() == std::string(kFirst) + ".monitor"; }))
      << recording_from();
  testing::figure("storm: end to the last default's monitor recorded", ms(Clock::now() - quiet), "ms");
  EXPECT_TRUE(errors.all().empty()) << "a change is no loss";
  tap.stop();
  tap.wait();
}

}  // namespace
}  // namespace glowbeat
