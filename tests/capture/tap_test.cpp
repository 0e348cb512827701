// Tap against the scripted capture layer: which calls it makes, in which
// order, with which arguments, and what it holds after each way of failing.

#include "capture/tap.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "tests/support/noise.h"
#include "tests/support/scripted_capture.h"

namespace glowbeat {
namespace {

using testing::Op;
using testing::ScriptedCapture;
using Texts = std::vector<std::string>;

const Texts kGoodStart{
    "create_process_tap(Glowbeat Music)", "read_tap_format(tap=101)",
    "create_aggregate_device(Glowbeat)",  "create_io_proc(dev=201)",
    "start_device(dev=201, io=301)",
};
const Texts kFullStop{
    "stop_device(dev=201, io=301)",
    "destroy_io_proc(dev=201, io=301)",
    "destroy_aggregate_device(dev=201)",
    "destroy_process_tap(tap=101)",
};

FrameCallback ignore_frames() {
  return [](SpectrumFrame&&, double) {};
}

// The calls made by `action`, and only those.
template <typename Action>
Texts calls_of(ScriptedCapture& capture, Action action) {
  capture.clear_calls();
  action();
  return capture.call_texts();
}

bool is_uuid_text(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

TEST(TapStart, GoodStartMakesTheFiveCallsWithTheirArguments) {
  ScriptedCapture capture;
  Tap tap(capture);
  EXPECT_EQ(calls_of(capture, [&] { ASSERT_EQ(tap.start(ignore_frames()), std::nullopt); }), kGoodStart);
  EXPECT_TRUE(capture.running());

  const std::vector<testing::Call> calls = capture.calls();
  const TapDescription& described = calls[0].tap_description;
  EXPECT_EQ(described.name, "Glowbeat Music");
  EXPECT_TRUE(described.is_private);
  EXPECT_EQ(described.mute_behavior, 0);
  EXPECT_TRUE(is_uuid_text(described.uuid)) << described.uuid;

  const AggregateDescription& aggregate = calls[2].device_description;
  EXPECT_EQ(aggregate.name, "Glowbeat");
  EXPECT_TRUE(is_uuid_text(aggregate.uid)) << aggregate.uid;
  EXPECT_NE(aggregate.uid, described.uuid);
  EXPECT_TRUE(aggregate.is_private);
  EXPECT_TRUE(aggregate.tap_autostart);
  ASSERT_EQ(aggregate.taps.size(), 1u);
  EXPECT_EQ(aggregate.taps[0].uid, described.uuid);
  EXPECT_TRUE(aggregate.taps[0].drift);

  EXPECT_NE(calls[3].queue, nullptr);
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), kFullStop);
  EXPECT_TRUE(capture.held().empty());
}

TEST(TapStop, MakesNoCallWhenNothingIsHeld) {
  ScriptedCapture capture;
  Tap tap(capture);
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), Texts{});

  ASSERT_EQ(tap.start(ignore_frames()), std::nullopt);
  tap.stop();
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), Texts{});
}

TEST(TapStop, IgnoresFailingReleasesAndStillDropsEveryObject) {
  ScriptedCapture capture;
  Tap tap(capture);
  ASSERT_EQ(tap.start(ignore_frames()), std::nullopt);
  for (Op op :
       {Op::stop_device, Op::destroy_io_proc, Op::destroy_aggregate_device, Op::destroy_process_tap}) {
    capture.fail(op, -1);
  }
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), kFullStop);
  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), Texts{});
}

TEST(TapStart, EndsTheRunningCaptureFirst) {
  ScriptedCapture capture;
  Tap tap(capture);
  ASSERT_EQ(tap.start(ignore_frames()), std::nullopt);
  const Texts calls = calls_of(capture, [&] { ASSERT_EQ(tap.start(ignore_frames()), std::nullopt); });
  EXPECT_EQ(calls, (Texts{
                       "stop_device(dev=201, io=301)",
                       "destroy_io_proc(dev=201, io=301)",
                       "destroy_aggregate_device(dev=201)",
                       "destroy_process_tap(tap=101)",
                       "create_process_tap(Glowbeat Music)",
                       "read_tap_format(tap=102)",
                       "create_aggregate_device(Glowbeat)",
                       "create_io_proc(dev=202)",
                       "start_device(dev=202, io=302)",
                   }));
  tap.stop();
}

TEST(TapStart, EveryStartNamesAFreshDeviceAndTapOnTheSameQueue) {
  ScriptedCapture capture;
  Tap tap(capture);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tap.start(ignore_frames()), std::nullopt);
  tap.stop();

  std::vector<std::string> uids;
  std::vector<const SerialQueue*> queues;
  for (const testing::Call& call : capture.calls()) {
    if (call.op == Op::create_process_tap) uids.push_back(call.tap_description.uuid);
    if (call.op == Op::create_aggregate_device) uids.push_back(call.device_description.uid);
    if (call.op == Op::create_io_proc) queues.push_back(call.queue);
  }
  ASSERT_EQ(uids.size(), 6u);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(std::unique(uids.begin(), uids.end()), uids.end()) << "an id was used twice";
  ASSERT_EQ(queues.size(), 3u);
  EXPECT_EQ(queues[0], queues[1]);
  EXPECT_EQ(queues[1], queues[2]);
}

// Each way a start can fail: the calls it got through, and what the next
// stop has to release, with the failing call writing its out-value or not.
struct FailingStep {
  Op op;
  bool writes_out;
  std::size_t calls_made;  // of kGoodStart, the failing one included
  Texts stop_releases;
};

const FailingStep kFailingSteps[] = {
    {Op::create_process_tap, false, 1, {}},
    {Op::create_process_tap, true, 1, {"destroy_process_tap(tap=101)"}},
    {Op::read_tap_format, false, 2, {"destroy_process_tap(tap=101)"}},
    {Op::read_tap_format, true, 2, {"destroy_process_tap(tap=101)"}},
    {Op::create_aggregate_device, false, 3, {"destroy_process_tap(tap=101)"}},
    {Op::create_aggregate_device,
     true,
     3,
     {"destroy_aggregate_device(dev=201)", "destroy_process_tap(tap=101)"}},
    {Op::create_io_proc, false, 4, {"destroy_aggregate_device(dev=201)", "destroy_process_tap(tap=101)"}},
    {Op::create_io_proc, true, 4, kFullStop},
    {Op::start_device, false, 5, kFullStop},
    {Op::start_device, true, 5, kFullStop},
};

void PrintTo(const FailingStep& step, std::ostream* out) {
  *out << testing::op_name(step.op) << (step.writes_out ? ", writing its out-value" : "");
}

class TapFailingStep : public ::testing::TestWithParam<FailingStep> {};

TEST_P(TapFailingStep, StopsAtTheStepAndLeavesItsObjectsForStop) {
  const FailingStep& step = GetParam();
  ScriptedCapture capture;
  capture.fail(step.op, 4242, step.writes_out, 1);
  Tap tap(capture);

  std::optional<CaptureError> error;
  const Texts started = calls_of(capture, [&] { error = tap.start(ignore_frames()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kStatusErrorDomain);
  EXPECT_EQ(error->code, 4242);
  EXPECT_EQ(started,
            Texts(kGoodStart.begin(), kGoodStart.begin() + static_cast<std::ptrdiff_t>(step.calls_made)));

  EXPECT_EQ(calls_of(capture, [&] { tap.stop(); }), step.stop_releases);
  EXPECT_TRUE(capture.held().empty());
}

TEST_P(TapFailingStep, NextStartReleasesTheLeftoversFirst) {
  const FailingStep& step = GetParam();
  ScriptedCapture capture;
  capture.fail(step.op, -1, step.writes_out, 1);
  Tap tap(capture);
  ASSERT_TRUE(tap.start(ignore_frames()));

  const Texts calls = calls_of(capture, [&] { ASSERT_EQ(tap.start(ignore_frames()), std::nullopt); });
  ASSERT_GE(calls.size(), step.stop_releases.size());
  EXPECT_EQ(Texts(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(step.stop_releases.size())),
            step.stop_releases);
  tap.stop();
  EXPECT_TRUE(capture.held().empty());
}

INSTANTIATE_TEST_SUITE_P(, TapFailingStep, ::testing::ValuesIn(kFailingSteps),
                         [](const ::testing::TestParamInfo<FailingStep>& info) {
                           return std::string(testing::op_name(info.param.op)) +
                                  (info.param.writes_out ? "_writing" : "_not_writing");
                         });

TEST(TapError, CodeIsTheStatusReadAsSigned) {
  for (const Status status : {Status{-1}, Status{1}, Status{6}, INT32_MIN, INT32_MAX, Status{-10851}}) {
    ScriptedCapture capture;
    capture.fail(Op::create_process_tap, status);
    Tap tap(capture);
    const std::optional<CaptureError> error = tap.start(ignore_frames());
    ASSERT_TRUE(error) << status;
    EXPECT_EQ(error->domain, kStatusErrorDomain);
    EXPECT_EQ(error->code, static_cast<std::int64_t>(status));
  }
}

// Formats the tap must refuse, and the one kind it takes.
struct FormatCase {
  const char* name;
  StreamFormat format;
  bool usable;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const FormatCase kFormats[] = {
    {"float32_48k", {48000.0, kFormatFlagIsFloat, 32}, true},
    {"float32_44k1_other_flags", {44100.0, kFormatFlagIsFloat | 0x8u | 0x40u, 32}, true},
    {"sixteen_bits", {48000.0, kFormatFlagIsFloat, 16}, false},
    {"sixty_four_bits", {48000.0, kFormatFlagIsFloat, 64}, false},
    {"no_float_flag", {48000.0, 0x8u, 32}, false},
    {"rate_zero", {0.0, kFormatFlagIsFloat, 32}, false},
    {"rate_negative", {-48000.0, kFormatFlagIsFloat, 32}, false},
    {"rate_nan", {kNaN, kFormatFlagIsFloat, 32}, false},
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class TapFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TapFormat, OnlyThirtyTwoBitFloatAtAPositiveRatePasses) {
  const FormatCase& c = GetParam();
  ScriptedCapture capture;
  capture.set_format(c.format);
  Tap tap(capture);
  const std::optional<CaptureError> error = tap.start(ignore_frames());
  if (c.usable) {
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(capture.running());
  } else {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kFormatErrorDomain);
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(capture.held().taps, std::vector<AudioObjectId>{101});
    EXPECT_EQ(capture.calls().size(), 2u) << "no call after the format test";
  }
  tap.stop();
  EXPECT_TRUE(capture.held().empty());
}

INSTANTIATE_TEST_SUITE_P(, TapFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Held by a callback: once it expires, every copy of that callback is gone.
struct Sentinel {};

TEST(TapCallback, IsReleasedByStopAndByARegistrationThatFailed) {
  struct Case {
    std::optional<Op> failing;
    bool released_by_start;  // gone once start returns, before any stop
  };
  for (const Case c :
       {Case{std::nullopt, false}, Case{Op::create_io_proc, true}, Case{Op::start_device, false}}) {
    ScriptedCapture capture;
    if (c.failing) capture.fail(*c.failing, -1);
    Tap tap(capture);
    auto sentinel = std::make_shared<Sentinel>();
    std::weak_ptr<Sentinel> watch = sentinel;
    (void)tap.start([sentinel = std::move(sentinel)](SpectrumFrame&&, double) {});
    EXPECT_EQ(watch.expired(), c.released_by_start);
    tap.stop();
    EXPECT_TRUE(watch.expired());
  }
}

using testing::noise;

AudioBuffer mono(const std::vector<float>& samples) {
  return AudioBuffer{1, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
}

TEST(TapCapture, FramesComeOnTheSignalQueueWithTheFormatsRate) {
  ScriptedCapture capture;
  capture.set_format({44100.0, kFormatFlagIsFloat, 32});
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
  ASSERT_TRUE(capture.feed({mono(samples)}));
  EXPECT_EQ(rates, (std::vector<double>{44100.0, 44100.0}));
  EXPECT_EQ(thread, "glowbeat.signal");
  tap.stop();
}

TEST(TapCapture, RestartBeginsWithAnEmptyAnalyzer) {
  ScriptedCapture capture;
  Tap tap(capture);
  int first_frames = 0;
  std::vector<SpectrumFrame> second_frames;
  const std::vector<float> samples = noise(8192, 2);
  const std::vector<float> head(samples.begin(), samples.begin() + 3000);
  const std::vector<float> rest(samples.begin() + 3000, samples.begin() + 3000 + 4095);
  const std::vector<float> last(samples.begin() + 3000 + 4095, samples.begin() + 3000 + 4096);

  ASSERT_EQ(tap.start([&](SpectrumFrame&&, double) { ++first_frames; }), std::nullopt);
  ASSERT_TRUE(capture.feed({mono(head)}));
  ASSERT_EQ(tap.start([&](SpectrumFrame&& frame, double) { second_frames.push_back(std::move(frame)); }),
            std::nullopt);
  ASSERT_TRUE(capture.feed({mono(rest)}));
  EXPECT_TRUE(second_frames.empty()) << "the new capture's analyzer already held samples";
  ASSERT_TRUE(capture.feed({mono(last)}));
  tap.stop();

  Analyzer fresh;
  std::optional<SpectrumFrame> expected;
  for (std::size_t i = 3000; i < 3000 + 4096; ++i) expected = fresh.push(samples[i]);
  ASSERT_EQ(second_frames.size(), 1u);
  EXPECT_EQ(second_frames[0], expected);
  EXPECT_EQ(first_frames, 0);
}

// The owner should stop first; one that does not must not leave the capture
// layer calling into a Tap and queue that are gone.
TEST(TapLifetime, DestroyingATapReleasesWhatItHolds) {
  ScriptedCapture capture;
  { Tap idle(capture); }
  EXPECT_TRUE(capture.calls().empty());
  {
    Tap running(capture);
    ASSERT_EQ(running.start(ignore_frames()), std::nullopt);
    capture.clear_calls();
  }
  EXPECT_EQ(capture.call_texts(), kFullStop);
  EXPECT_TRUE(capture.held().empty());
}

}  // namespace
}  // namespace glowbeat
