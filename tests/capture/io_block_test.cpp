// The block handler's stepping over the interleaved samples it is given:
// which samples reach the analyzer. Each case is fed a few times, followed by
// a mono run of noise; the frames must equal those of an analyzer pushed
// exactly the samples the case names, followed by the same noise. Random
// samples make any extra, missing or wrong sample show in the spectrum.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "capture/tap.h"
#include "tests/support/noise.h"
#include "tests/support/scripted_capture.h"
#include "tests/support/tap_errors.h"

namespace glowbeat {
namespace {

using testing::noise;
using testing::ScriptedCapture;

struct SteppingCase {
  const char* name;
  std::uint32_t channels;
  std::size_t count;                // samples in the block
  std::vector<std::size_t> pushed;  // indexes into the block's samples
};

std::vector<std::size_t> every(std::size_t step, std::size_t below) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < below; i += step) indexes.push_back(i);
  return indexes;
}

const SteppingCase kCases[] = {
    {"zero_channels_push_every_sample", 0, 16, every(1, 16)},
    {"one_channel_pushes_every_sample", 1, 16, every(1, 16)},
    {"two_channels_push_the_first", 2, 1024, every(2, 1024)},
    {"count_ten_step_three", 3, 10, {0, 3, 6, 9}},
    {"step_past_a_partial_frame", 2, 3, {0, 2}},
    {"empty_block_pushes_nothing", 2, 0, {}},
};

void PrintTo(const SteppingCase& c, std::ostream* out) { *out << c.name; }

using Frames = std::vector<std::pair<SpectrumFrame, double>>;

class BlockStepping : public ::testing::TestWithParam<SteppingCase> {};

TEST_P(BlockStepping, PushesExactlyTheNamedSamples) {
  const SteppingCase& c = GetParam();
  constexpr int kRepeats = 3;
  constexpr double kRate = 32000.0;
  const std::vector<float> data = noise(c.count + 1, 10);
  const std::vector<float> tail = noise(Analyzer::kLength + Analyzer::kHop, 99);

  ScriptedCapture capture;
  capture.set_rate(kRate);
  Tap tap(capture);
  Frames got;
  testing::TapErrors errors;
  ASSERT_EQ(
      testing::start_and_wait(
          tap, [&](SpectrumFrame&& frame, double rate) { got.emplace_back(std::move(frame), rate); }, errors),
      std::nullopt);
  for (int r = 0; r < kRepeats; ++r) ASSERT_TRUE(capture.feed(std::span(data).first(c.count), c.channels));
  ASSERT_TRUE(capture.feed(tail, 1));
  tap.stop();
  tap.wait();

  Analyzer reference;
  Frames want;
  const auto push = [&](float x) {
    if (auto frame = reference.push(x)) want.emplace_back(std::move(*frame), kRate);
  };
  for (int r = 0; r < kRepeats; ++r) {
    for (std::size_t i : c.pushed) push(data[i]);
  }
  for (float x : tail) push(x);

  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].second, kRate);
    EXPECT_EQ(got[i].first, want[i].first) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(, BlockStepping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SteppingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace glowbeat
