// Tap against the scripted backend: which calls it makes, what it holds
// after each way of failing, and which frames its captures make.

#include "capture/tap.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "tests/support/noise.h"
#include "tests/support/scripted_capture.h"

namespace glowbeat {
namespace {

using testing::ScriptedCapture;
using Texts = std::vector<std::string>;

FrameCallback ignore_frames() {
  return [](SpectrumFrame&&, double) {};
}

// The calls made by `action`, and only those.
template <typename Action>
Texts calls_of(ScriptedCapture& capture, Action action) {
  capture.clear_calls();
  action();
  return capture.calls();
}

TEST(TapStart, StartsTheBackendOnTheSignalQueueAndStopReleasesIt) {
  ScriptedCapture capture;
  Tap tap(capture);
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), Texts{}) << "nothing held yet";
  EXPECT_EQ(calls_of(capture, [&] { ASSERT_EQ(tap.start(ignore_frames()), std::nullopt); }), Texts{"start"});
  EXPECT_TRUE(capture.running());
  ASSERT_NE(capture.last_queue(), nullptr);
  const SerialQueue* first_queue = capture.last_queue();

  EXPECT_EQ(calls_of(capture, [&] { ASSERT_EQ(tap.start(ignore_frames()), std::nullopt); }),
            (Texts{"stop", "start"}))
      << "a start while running ends the running capture first";
  EXPECT_EQ(capture.last_queue(), first_queue) << "every capture of a Tap runs on its one queue";
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), Texts{"stop"});
  EXPECT_FALSE(capture.held());
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), Texts{});
}

TEST(TapStart, FailureIsTheBackendsErrorAndTheNextStopReleasesWhatItHeld) {
  for (const CaptureError& failure :
       {CaptureError{kStatusErrorDomain, capture_code::kNoServer}, CaptureError{kStatusErrorDomain, -1},
        CaptureError{kStatusErrorDomain, INT32_MIN}, CaptureError{"Other", 42}}) {
    ScriptedCapture capture;
    capture.fail_start(failure, 1);
    Tap tap(capture);
    EXPECT_EQ(tap.start(ignore_frames()), failure);
    EXPECT_TRUE(capture.held());
    EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), Texts{"stop"});
    EXPECT_FALSE(capture.held());
    EXPECT_EQ(tap.start(ignore_frames()), std::nullopt) << "a later start tries again";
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
    Tap tap(capture);
    const std::optional<CaptureError> error = tap.start(ignore_frames());
    if (c.usable) {
      EXPECT_EQ(error, std::nullopt) << c.rate;
    } else {
      EXPECT_EQ(error, (CaptureError{kFormatErrorDomain, 1})) << c.rate;
    }
    tap.stop();
    EXPECT_FALSE(capture.held());
  }
}

// Held by a callback: once it expires, every copy of that callback is gone.
struct Sentinel {};

TEST(TapCallback, IsReleasedByTheStopAfterAStartThatWorkedOrFailed) {
  for (const bool fails : {false, true}) {
    ScriptedCapture capture;
    if (fails) capture.fail_start({kStatusErrorDomain, -1});
    Tap tap(capture);
    auto sentinel = std::make_shared<Sentinel>();
    std::weak_ptr<Sentinel> watch = sentinel;
    (void)tap.start([sentinel = std::move(sentinel)](SpectrumFrame&&, double) {});
    EXPECT_FALSE(watch.expired());
    tap.stop();
    EXPECT_TRUE(watch.expired()) << (fails ? "after a failed start" : "after a good start");
  }
}

using testing::noise;

TEST(TapCapture, FramesComeOnTheSignalQueueWithTheCapturesRate) {
  ScriptedCapture capture;
  capture.set_rate(44100.0);
  Tap tap(capture);
  std::vector<double> rates;
  std::string thread;
  ASSERT_EQ(tap.start([&](SpectrumFrame&& frame, double rate) {
    EXPECT_EQ(frame.size(), kFrameBins);
    rates.push_back(rate);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread = name;
  }),
            std::nullopt);
  const std::vector<float> samples = noise(4096 + 1024, 1);
  ASSERT_TRUE(capture.feed(samples));
  EXPECT_EQ(rates, (std::vector<double>{44100.0, 44100.0}));
  EXPECT_EQ(thread, "glowbeat.signal");
  tap.stop();
}

// The frames of `samples` from an analyzer of their own.
std::vector<SpectrumFrame> fresh_frames(std::span<const float> samples) {
  Analyzer fresh;
  std::vector<SpectrumFrame> frames;
  for (float x : samples) {
    if (auto frame = fresh.push(x)) frames.push_back(std::move(*frame));
  }
  return frames;
}

TEST(TapCapture, RestartBeginsWithAnEmptyAnalyzer) {
  ScriptedCapture capture;
  Tap tap(capture);
  int first_frames = 0;
  std::vector<SpectrumFrame> second_frames;
  const std::vector<float> samples = noise(8192, 2);
  const std::span<const float> all(samples);

  ASSERT_EQ(tap.start([&](SpectrumFrame&&, double) { ++first_frames; }), std::nullopt);
  ASSERT_TRUE(capture.feed(all.subspan(0, 3000)));
  ASSERT_EQ(tap.start([&](SpectrumFrame&& frame, double) { second_frames.push_back(std::move(frame)); }),
            std::nullopt);
  ASSERT_TRUE(capture.feed(all.subspan(3000, 4095)));
  EXPECT_TRUE(second_frames.empty()) << "the new capture's analyzer already held samples";
  ASSERT_TRUE(capture.feed(all.subspan(3000 + 4095, 1)));
  tap.stop();

  EXPECT_EQ(second_frames, fresh_frames(all.subspan(3000, 4096)));
  EXPECT_EQ(first_frames, 0);
}

// The backend moved to another output: its audio starts a window of its own,
// and its frames carry its rate.
TEST(TapCapture, AMoveStartsAnEmptyAnalyzerAtTheNewRate) {
  ScriptedCapture capture;
  Tap tap(capture);
  std::vector<std::pair<SpectrumFrame, double>> frames;
  ASSERT_EQ(
      tap.start([&](SpectrumFrame&& frame, double rate) { frames.emplace_back(std::move(frame), rate); }),
      std::nullopt);
  const std::vector<float> samples = noise(3000 + 4096, 3);
  const std::span<const float> all(samples);
  ASSERT_TRUE(capture.feed(all.subspan(0, 3000)));
  ASSERT_TRUE(capture.move(96000.0));
  ASSERT_TRUE(capture.feed(all.subspan(3000)));
  tap.stop();

  const std::vector<SpectrumFrame> want = fresh_frames(all.subspan(3000));
  ASSERT_EQ(frames.size(), want.size());
  EXPECT_EQ(frames[0].first, want[0]);
  EXPECT_EQ(frames[0].second, 96000.0);
}

// The owner should stop first; one that does not must not leave the backend
// calling into a Tap and queue that are gone.
TEST(TapLifetime, DestroyingATapReleasesWhatItHolds) {
  ScriptedCapture capture;
  { Tap idle(capture); }
  EXPECT_TRUE(capture.calls().empty());
  {
    Tap running(capture);
    ASSERT_EQ(running.start(ignore_frames()), std::nullopt);
    capture.clear_calls();
  }
  EXPECT_EQ(capture.calls(), Texts{"stop"});
  EXPECT_FALSE(capture.held());
}

}  // namespace
}  // namespace glowbeat
