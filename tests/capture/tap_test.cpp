// Tap against the scripted backend: which calls it makes, what it holds
// after each way of failing, and which frames its captures make.

#include "capture/tap.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analyzer.h"
#include "tests/support/noise.h"
#include "tests/support/scripted_capture.h"
#include "tests/support/tap_errors.h"

namespace glowbeat {
namespace {

using testing::ScriptedCapture;
using testing::start_and_wait;
using testing::TapErrors;
using Texts = std::vector<std::string>;

// For tests that look only at the backend's calls and the errors; each frame is dropped as it
// arrives.
FrameCallback ignore_frames() {
  return [](SpectrumFrame&&, double) {};
}

// The calls made by `action`, and only those.
template <typename Action>
Texts calls_of(ScriptedCapture& capture, Action action) {
  // The log is emptied first, so earlier calls don't count. The action has to wait for the tap
  // itself: a command still pending when it returns would be missing from the result.
  capture.clear_calls();
  action();
  return capture.calls();
}

// `stop` only hands over the command and may return before the backend has acted, so checks on the
// backend's state need the `wait` after it.
void stop_and_wait(Tap& tap) {
  tap.stop();
  tap.wait();
}

TEST(TapStart, StartsTheBackendOnTheSignalQueueAndStopReleasesIt) {
  ScriptedCapture capture;
  TapErrors errors;
  Tap tap(capture);
  EXPECT_EQ(calls_of(capture, [&] { stop_and_wait(tap); }), Texts{}) << "nothing held yet";
  EXPECT_EQ(calls_of(capture, [&] { ASSERT_EQ(start_and_wait(tap, ignore_frames(), errors), std::nullopt); }),
            Texts{"start"});
  EXPECT_TRUE(capture.running());
  ASSERT_NE(capture.last_queue(), nullptr);
  // Kept to compare with the queue that the second start passes to the backend.
  const SerialQueue* first_queue = capture.last_queue();

  EXPECT_EQ(calls_of(capture, [&] { ASSERT_EQ(start_and_wait(tap, ignore_frames(), errors), std::nullopt); }),
            (Texts{"stop", "start"}))
      << "a start while running ends the running capture first";
  EXPECT_EQ(capture.last_queue(), first_queue) << "every capture of a Tap runs on its one queue";
  EXPECT_EQ(calls_of(capture, [&] { stop_and_wait(tap); }), Texts{"stop"});
  EXPECT_FALSE(capture.held());
  // The stop before this one already released the capture, so a second stop has nothing to pass on
  // to the backend.
  EXPECT_EQ(calls_of(capture, [&] { stop_and_wait(tap); }), Texts{});
  EXPECT_TRUE(errors.all().empty());
}

// A failed start is let go of at once, before its owner hears why.
TEST(TapStart, FailureIsTheBackendsErrorAndWhatTheStartMadeIsReleased) {
  for (const CaptureError& failure :
       {CaptureError{CaptureFailure::no_server, 0, "no server"}, CaptureError{CaptureFailure::other, -1, "?"},
        CaptureError{CaptureFailure::other, INT32_MIN}, CaptureError{CaptureFailure::timed_out}}) {
    ScriptedCapture capture;
    capture.fail_start(failure, 1);
    TapErrors errors;
    Tap tap(capture);
    EXPECT_EQ(calls_of(capture, [&] { EXPECT_EQ(start_and_wait(tap, ignore_frames(), errors), failure); }),
              (Texts{"start", "stop"}));
    EXPECT_FALSE(capture.held());
    EXPECT_EQ(calls_of(capture, [&] { stop_and_wait(tap); }), Texts{});
    TapErrors later;
    EXPECT_EQ(start_and_wait(tap, ignore_frames(), later), std::nullopt) << "a later start tries again";
    EXPECT_EQ(errors.all().size(), 1u);
  }
}

// Rates the tap must refuse, and the ones it takes.
TEST(TapStart, OnlyAPositiveFiniteRatePasses) {
  const struct {
    double rate;
    bool usable;
  } cases[] = {
      {48000.0, true},
      {44100.0, true},
      {0.0, false},
      {-48000.0, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    ScriptedCapture capture;
    capture.set_rate(c.rate);
    TapErrors errors;
    Tap tap(capture);
    const std::optional<CaptureError> error = start_and_wait(tap, ignore_frames(), errors);
    if (c.usable) {
      EXPECT_EQ(error, std::nullopt) << c.rate;
    } else {
      ASSERT_TRUE(error) << c.rate;
      EXPECT_EQ(error->kind, CaptureFailure::other) << c.rate;
      EXPECT_EQ(error->code, kUnusableRateCode) << c.rate;
      EXPECT_FALSE(capture.held());
    }
    stop_and_wait(tap);
    EXPECT_FALSE(capture.held());
  }
}

// Held by a callback: once it expires, every copy of that callback is gone.
struct Sentinel {};

TEST(TapCallback, IsReleasedByTheStopAfterAStartThatWorkedOrFailed) {
  for (const bool fails : {false, true}) {
    ScriptedCapture capture;
    if (fails) capture.fail_start({CaptureFailure::other, -1});
    TapErrors errors;
    Tap tap(capture);
    auto sentinel = std::make_shared<Sentinel>();
    std::weak_ptr<Sentinel> watch = sentinel;
    (void)start_and_wait(
        tap, [sentinel = std::move(sentinel)](SpectrumFrame&&, double) {}, errors);
    if (!fails) {
      EXPECT_FALSE(watch.expired());
    }
    stop_and_wait(tap);
    EXPECT_TRUE(watch.expired()) << (fails ? "after a failed start" : "after a good start");
  }
}

using testing::noise;

TEST(TapCapture, FramesComeOnTheSignalQueueWithTheCapturesRate) {
  ScriptedCapture capture;
  capture.set_rate(44100.0);
  TapErrors errors;
  Tap tap(capture);
  std::vector<double> rates;
  std::string thread;
  ASSERT_EQ(start_and_wait(
                tap,
                [&](SpectrumFrame&& frame, double rate) {
                  EXPECT_EQ(frame.size(), kFrameBins);
                  rates.push_back(rate);
                  // Linux thread names hold at most 15 characters and a terminating zero.
                  // "glowbeat.signal" is exactly 15 long, so it fits uncut.
                  char name[16] = {};
                  pthread_getname_np(pthread_self(), name, sizeof name);
                  thread = name;
                },
                errors),
            std::nullopt);
  // The first 4096 samples fill a window and give one frame; the 1024 after them give the second,
  // hence two rates below.
  const std::vector<float> samples = noise(4096 + 1024, 1);
  // The callback fills `rates` and `thread` without a lock and they are read right after this
  // line, so the test relies on `feed` returning only once the samples have been handled.
  ASSERT_TRUE(capture.feed(samples));
  EXPECT_EQ(rates, (std::vector<double>{44100.0, 44100.0}));
  EXPECT_EQ(thread, "glowbeat.signal");
  stop_and_wait(tap);
}

// The frames of `samples` from an analyzer of their own.
std::vector<SpectrumFrame> fresh_frames(std::span<const float> samples) {
  Analyzer fresh;
  std::vector<SpectrumFrame> frames;
  // Most pushes return nothing; a frame comes out only when a window is complete. The tests
  // compare these frames for exact equality, which holds because the tap's analyzer must see the
  // same samples from the same empty state.
  for (float x : samples) {
    if (auto frame = fresh.push(x)) frames.push_back(std::move(*frame));
  }
  return frames;
}

// Splits the audio so that a window carried over the restart would show. The first capture gets
// 3000 samples, the second 4095, one short of a window. Had the old 3000 been kept, a frame would
// have come after 1096 new samples.
TEST(TapCapture, RestartBeginsWithAnEmptyAnalyzer) {
  ScriptedCapture capture;
  Tap tap(capture);
  int first_frames = 0;
  std::vector<SpectrumFrame> second_frames;
  const std::vector<float> samples = noise(8192, 2);
  const std::span<const float> all(samples);

  TapErrors errors;
  ASSERT_EQ(start_and_wait(
                tap, [&](SpectrumFrame&&, double) { ++first_frames; }, errors),
            std::nullopt);
  ASSERT_TRUE(capture.feed(all.subspan(0, 3000)));
  ASSERT_EQ(
      start_and_wait(
          tap, [&](SpectrumFrame&& frame, double) { second_frames.push_back(std::move(frame)); }, errors),
      std::nullopt);
  ASSERT_TRUE(capture.feed(all.subspan(3000, 4095)));
  EXPECT_TRUE(second_frames.empty()) << "the new capture's analyzer already held samples";
  // The 4096th sample since the restart completes the first window.
  ASSERT_TRUE(capture.feed(all.subspan(3000 + 4095, 1)));
  stop_and_wait(tap);

  EXPECT_EQ(second_frames, fresh_frames(all.subspan(3000, 4096)));
  // The first capture's 3000 samples were too few for a frame, and after the restart its callback
  // must not be called for the second one's audio.
  EXPECT_EQ(first_frames, 0);
}

// The backend moved to another output: its audio starts a window of its own,
// and its frames carry its rate.
TEST(TapCapture, AMoveStartsAnEmptyAnalyzerAtTheNewRate) {
  ScriptedCapture capture;
  TapErrors errors;
  Tap tap(capture);
  std::vector<std::pair<SpectrumFrame, double>> frames;
  ASSERT_EQ(start_and_wait(
                tap, [&](SpectrumFrame&& frame, double rate) { frames.emplace_back(std::move(frame), rate); },
                errors),
            std::nullopt);
  const std::vector<float> samples = noise(3000 + 4096, 3);
  const std::span<const float> all(samples);
  ASSERT_TRUE(capture.feed(all.subspan(0, 3000)));
  // No command is given to the tap here: the backend alone reports the new rate. Were the 3000 old
  // samples kept, the 4096 that follow would give more frames than the one expected.
  ASSERT_TRUE(capture.move(96000.0));
  ASSERT_TRUE(capture.feed(all.subspan(3000)));
  stop_and_wait(tap);

  const std::vector<SpectrumFrame> want = fresh_frames(all.subspan(3000));
  // Fatal on a mismatch, since the lines below index the first frame.
  ASSERT_EQ(frames.size(), want.size());
  EXPECT_EQ(frames[0].first, want[0]);
  EXPECT_EQ(frames[0].second, 96000.0);
}

// The output's latency reaches the owner on the queue, in order with the
// frames it applies to; an owner that asked for none gets frames as before.
TEST(TapCapture, TheOutputsLatencyGoesToTheOwnerInOrderWithTheFrames) {
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "latency wanted" : "no latency callback");
    ScriptedCapture capture;
    TapErrors errors;
    Tap tap(capture);
    std::vector<std::string> told;  // the queue's alone until the stop
    LatencyCallback latency = nullptr;
    if (wanted) {
      latency = [&](double seconds) { told.push_back("latency " + std::to_string(seconds)); };
    }
    tap.start([&](SpectrumFrame&&, double) { told.push_back("frame"); }, errors.callback(), latency);
    tap.wait();
    ASSERT_TRUE(errors.all().empty());
    const std::vector<float> samples = noise(4096 + 1024, 4);
    const std::span<const float> all(samples);
    ASSERT_TRUE(capture.tell_latency(0.2));
    ASSERT_TRUE(capture.feed(all.subspan(0, 4096)));
    ASSERT_TRUE(capture.tell_latency(0.05));
    ASSERT_TRUE(capture.feed(all.subspan(4096)));
    stop_and_wait(tap);
    if (wanted) {
      EXPECT_EQ(told, (std::vector<std::string>{"latency 0.200000", "frame", "latency 0.050000", "frame"}));
    } else {
      EXPECT_EQ(told, (std::vector<std::string>{"frame", "frame"}));
    }
  }
}

// Frames counted by the start they went to.
class FramesByStart {
 public:
  // The callback keeps a pointer to this object, so the object must outlive the tap that holds the
  // callback; declaring it before the tap does that. The start's number is copied in.
  FrameCallback callback(int start) {
    return [this, start](SpectrumFrame&&, double) {
      // Frames arrive on the signal queue's thread while the test reads the counts from its own.
      std::lock_guard guard(lock);
      ++counts[start];
    };
  }
  std::map<int, int> all() {
    std::lock_guard guard(lock);
    return counts;
  }

 private:
  std::mutex lock;
  std::map<int, int> counts;
};

// What the muting callbacks of two starts heard, one line a call.
class MutingHeard {
 public:
  MutedCallback callback(std::string who) {
    return [this, who](bool muted) {
      std::lock_guard guard(lock);
      heard.push_back(who + (muted ? " muted" : " not muted"));
    };
  }
  FrameCallback frames(std::string who) {
    return [this, who](SpectrumFrame&&, double) {
      std::lock_guard guard(lock);
      if (heard.empty() || heard.back() != who + " frame") heard.push_back(who + " frame");
    };
  }
  Texts all() {
    std::lock_guard guard(lock);
    return heard;
  }

 private:
  std::mutex lock;
  Texts heard;
};

TEST(TapMuting, ComesInOrderWithTheFrames) {
  ScriptedCapture capture;
  TapErrors errors;
  MutingHeard heard;
  Tap tap(capture);
  tap.start(heard.frames("a"), errors.callback(), nullptr, heard.callback("a"));
  tap.wait();
  const std::vector<float> hop(static_cast<std::size_t>(Analyzer::kLength), 0.5f);
  ASSERT_TRUE(capture.feed(hop));
  ASSERT_TRUE(capture.mute(true));
  ASSERT_TRUE(capture.feed(std::span(hop).first(static_cast<std::size_t>(Analyzer::kHop))));
  ASSERT_TRUE(capture.mute(false));
  ASSERT_TRUE(capture.feed(std::span(hop).first(static_cast<std::size_t>(Analyzer::kHop))));
  EXPECT_EQ(heard.all(), (Texts{"a frame", "a muted", "a frame", "a not muted", "a frame"}));
}

// A start that joins a capture already running on a muted output hears
// that it is muted, as a start of its own would have.
TEST(TapMuting, AStartServedByTheRunningCaptureHearsItIsMuted) {
  ScriptedCapture capture;
  capture.start_muted(true);
  TapErrors errors;
  MutingHeard heard;
  Tap tap(capture);
  {
    ScriptedCapture::HeldStarts held(capture);
    tap.start(heard.frames("a"), errors.callback(), nullptr, heard.callback("a"));
    ASSERT_TRUE(capture.wait_for_starts(1));
    tap.start(heard.frames("b"), errors.callback(), nullptr, heard.callback("b"));
    capture.open_gate();
    tap.wait();
  }
  // The tap hands the capture to the second start on the queue, after its
  // commands have settled: a call posted now runs after that hand-over, and
  // says nothing to either start (neither asked for the output's latency).
  ASSERT_TRUE(capture.tell_latency(0));
  capture.drain();
  EXPECT_EQ(capture.calls(), Texts{"start"});
  const Texts all = heard.all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "b muted");
}

TEST(TapCommands, ReturnAtOnceWhileTheBackendWaitsForItsServer) {
  ScriptedCapture capture;
  TapErrors errors;
  Tap tap(capture);
  ScriptedCapture::HeldStarts held(capture);
  tap.start(ignore_frames(), errors.callback());
  // The start has to reach the backend before the stop is given. Otherwise the stop could replace
  // it while it was still pending, and the backend would see no call at all.
  ASSERT_TRUE(capture.wait_for_starts(1));
  tap.stop();  // the start is still waiting at the gate
  EXPECT_FALSE(tap.wait_for(std::chrono::milliseconds(50))) << "the stop cannot be carried out yet";
  capture.open_gate();
  // The long limit is only an upper bound; the wait ends as soon as the start has returned and the
  // stop after it has released the capture.
  EXPECT_TRUE(tap.wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(capture.calls(), (Texts{"start", "stop"}));
  EXPECT_FALSE(capture.held());
  EXPECT_TRUE(errors.all().empty()) << "a start that was stopped is not a failure";
}

// What arrives while one start waits for the server: only the last command
// counts, and the start under way serves it, so however many came the
// backend starts once.
struct FloodCase {
  const char* name;
  int starts;      // starts that come while the first one waits
  bool then_stop;  // a stop comes after them
  bool fails;      // the start under way fails
  Texts calls;     // the backend's calls once everything is carried out
  bool running;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class CommandsDuringAStart : public ::testing::TestWithParam<FloodCase> {};

TEST_P(CommandsDuringAStart, JoinTheStartUnderWay) {
  const FloodCase& c = GetParam();
  ScriptedCapture capture;
  if (c.fails) capture.fail_start({CaptureFailure::timed_out});
  FramesByStart frames;
  std::vector<TapErrors> errors(static_cast<std::size_t>(c.starts) + 1);
  Tap tap(capture);
  ScriptedCapture::HeldStarts held(capture);
  tap.start(frames.callback(0), errors[0].callback());
  ASSERT_TRUE(capture.wait_for_starts(1));
  for (int i = 1; i <= c.starts; ++i)
    tap.start(frames.callback(i), errors[static_cast<std::size_t>(i)].callback());
  if (c.then_stop) tap.stop();
  capture.open_gate();
  tap.wait();
  EXPECT_EQ(capture.calls(), c.calls);
  EXPECT_EQ(capture.running(), c.running);

  // Only the latest start hears how it went, and only it gets frames, from
  // an empty window.
  const int latest = c.starts;
  for (int i = 0; i <= c.starts; ++i) {
    const auto heard = errors[static_cast<std::size_t>(i)].all();
    const bool told = c.fails && !c.then_stop && i == latest;
    ASSERT_EQ(heard.size(), told ? 1u : 0u) << "start " << i;
    if (told) {
      EXPECT_EQ(heard[0].kind, CaptureFailure::timed_out);
    }
  }
  if (c.running) {
    const std::vector<float> samples = noise(4096 + 1024, 4);
    ASSERT_TRUE(capture.feed(std::span<const float>(samples).first(4095)));
    EXPECT_TRUE(frames.all().empty());
    ASSERT_TRUE(capture.feed(std::span<const float>(samples).subspan(4095)));
    EXPECT_EQ(frames.all(), (std::map<int, int>{{latest, 2}}));
  }
  stop_and_wait(tap);
}

// Each case's name becomes part of its test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandsDuringAStart,
    ::testing::Values(FloodCase{"none", 0, false, false, {"start"}, true},
                      FloodCase{"one", 1, false, false, {"start"}, true},
                      FloodCase{"flood", 100000, false, false, {"start"}, true},
                      FloodCase{"flood_then_stop", 100000, true, false, {"start", "stop"}, false},
                      FloodCase{"stop_alone", 0, true, false, {"start", "stop"}, false},
                      FloodCase{"flood_on_a_failing_start", 100000, false, true, {"start", "stop"}, false},
                      FloodCase{"stop_on_a_failing_start", 3, true, true, {"start", "stop"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop then a start while the start waits: the user wants a capture, and
// the one under way is it.
TEST(TapCommands, StopThenStartDuringAStartKeepsIt) {
  ScriptedCapture capture;
  TapErrors errors;
  Tap tap(capture);
  ScriptedCapture::HeldStarts held(capture);
  tap.start(ignore_frames(), errors.callback());
  ASSERT_TRUE(capture.wait_for_starts(1));
  tap.stop();
  tap.start(ignore_frames(), errors.callback());
  capture.open_gate();
  tap.wait();
  // The stop and the start after it cancel out: the backend sees neither a "stop" nor a second
  // "start".
  EXPECT_EQ(capture.calls(), Texts{"start"});
  EXPECT_TRUE(capture.running());
}

TEST(TapLoss, IsReportedAndTheCaptureStartsAgainWithAFreshAnalyzer) {
  ScriptedCapture capture;
  TapErrors errors;
  Tap tap(capture);
  std::mutex lock;
  std::vector<SpectrumFrame> frames;
  ASSERT_EQ(start_and_wait(
                tap,
                [&](SpectrumFrame&& frame, double) {
                  std::lock_guard guard(lock);
                  frames.push_back(std::move(frame));
                },
                errors),
            std::nullopt);
  const std::vector<float> samples = noise(3000 + 4096, 5);
  const std::span<const float> all(samples);
  ASSERT_TRUE(capture.feed(all.subspan(0, 3000)));

  // The server is away for two attempts, then back.
  capture.fail_start({CaptureFailure::no_server}, 2);
  capture.clear_calls();
  const CaptureError lost{CaptureFailure::lost, 0, "the output went away"};
  ASSERT_TRUE(capture.lose(lost));
  ASSERT_TRUE(errors.wait_for(1, std::chrono::seconds(5)));
  EXPECT_EQ(errors.all(), std::vector<CaptureError>{lost});
  ASSERT_TRUE(capture.wait_for_starts(3));
  tap.wait();
  for (int i = 0; i < 500 && !capture.running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(capture.calls(), (Texts{"stop", "start", "stop", "start", "stop", "start"}));
  ASSERT_TRUE(capture.running());
  EXPECT_EQ(errors.all().size(), 1u) << "the attempts to start again are not the page's business";

  ASSERT_TRUE(capture.feed(all.subspan(3000)));
  std::lock_guard guard(lock);
  EXPECT_EQ(frames, fresh_frames(all.subspan(3000))) << "the resumed capture began with an empty window";
}

TEST(TapLoss, ACommandEndsTheAttemptsToStartAgain) {
  for (const bool restart : {false, true}) {
    ScriptedCapture capture;
    TapErrors errors;
    Tap tap(capture);
    ASSERT_EQ(start_and_wait(tap, ignore_frames(), errors), std::nullopt);
    capture.fail_start({CaptureFailure::no_server});
    ASSERT_TRUE(capture.lose({CaptureFailure::lost}));
    ASSERT_TRUE(errors.wait_for(1, std::chrono::seconds(5)));
    TapErrors later;
    if (restart) {
      capture.succeed();
      ASSERT_EQ(start_and_wait(tap, ignore_frames(), later), std::nullopt);
    } else {
      stop_and_wait(tap);
    }
    capture.clear_calls();
    std::this_thread::sleep_for(3 * kResumeInterval);
    EXPECT_EQ(capture.calls(), Texts{}) << (restart ? "after a start" : "after a stop");
    EXPECT_EQ(capture.running(), restart);
    stop_and_wait(tap);
  }
}

// The owner should stop first; one that does not must not leave the backend
// calling into a Tap and queue that are gone.
TEST(TapLifetime, DestroyingATapReleasesWhatItHolds) {
  ScriptedCapture capture;
  { Tap idle(capture); }
  // A tap that was never started holds nothing, so its destructor leaves the backend alone.
  EXPECT_TRUE(capture.calls().empty());
  {
    Tap running(capture);
    TapErrors errors;
    ASSERT_EQ(start_and_wait(running, ignore_frames(), errors), std::nullopt);
    capture.clear_calls();
  }
  // Read right after the scope ends: the destructor must have finished the release before it
  // returns, not merely asked for it.
  EXPECT_EQ(capture.calls(), Texts{"stop"});
  EXPECT_FALSE(capture.held());
}

}  // namespace
}  // namespace glowbeat
