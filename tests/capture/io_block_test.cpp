// The IO block's stepping over the buffers it is given: which samples reach
// the analyzer. Each case is fed a few times, followed by a mono run of noise;
// the frames must equal those of an analyzer pushed exactly the samples the
// case names, followed by the same noise. Random samples make any extra,
// missing or wrong sample show in the spectrum.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "capture/tap.h"
#include "tests/support/noise.h"
#include "tests/support/scripted_capture.h"

namespace glowbeat {
namespace {

using testing::ScriptedCapture;

using testing::noise;

struct BufferShape {
  std::uint32_t channels;
  std::uint32_t byte_size;
  bool null_data = false;
};

struct SteppingCase {
  const char* name;
  std::vector<BufferShape> buffers;  // each gets noise of its own, byte_size plus 3 bytes long
  std::vector<std::size_t> pushed;   // indexes into the first buffer's samples
};

std::vector<std::size_t> every(std::size_t step, std::size_t below) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < below; i += step) indexes.push_back(i);
  return indexes;
}

const SteppingCase kCases[] = {
    {"zero_channels_push_every_sample", {{0, 64}}, every(1, 16)},
    {"one_channel_pushes_every_sample", {{1, 64}}, every(1, 16)},
    {"two_channels_push_the_first", {{2, 4096}}, every(2, 1024)},
    {"count_ten_step_three", {{3, 40}}, {0, 3, 6, 9}},
    {"step_past_a_partial_frame", {{2, 12}}, {0, 2}},
    {"odd_byte_size_drops_the_tail", {{1, 4098}}, every(1, 1024)},
    {"byte_size_three_pushes_nothing", {{1, 3}}, {}},
    {"byte_size_zero_pushes_nothing", {{1, 0}}, {}},
    {"null_data_pushes_nothing", {{1, 4096, true}}, {}},
    {"only_the_first_buffer_is_read", {{2, 80}, {1, 4096}, {2, 4096}}, every(2, 20)},
    {"null_first_buffer_hides_the_second", {{1, 4096, true}, {1, 4096}}, {}},
    {"no_buffers_push_nothing", {}, {}},
};

void PrintTo(const SteppingCase& c, std::ostream* out) { *out << c.name; }

using Frames = std::vector<std::pair<SpectrumFrame, double>>;

class IoBlockStepping : public ::testing::TestWithParam<SteppingCase> {};

TEST_P(IoBlockStepping, PushesExactlyTheNamedSamples) {
  const SteppingCase& c = GetParam();
  constexpr int kRepeats = 3;
  constexpr double kRate = 32000.0;

  std::vector<std::vector<float>> data;
  std::vector<AudioBuffer> input;
  for (std::size_t i = 0; i < c.buffers.size(); ++i) {
    data.push_back(noise(c.buffers[i].byte_size / sizeof(float) + 1, static_cast<unsigned>(10 + i)));
  }
  for (std::size_t i = 0; i < c.buffers.size(); ++i) {
    const BufferShape& shape = c.buffers[i];
    input.push_back({shape.channels, shape.byte_size, shape.null_data ? nullptr : data[i].data()});
  }
  const std::vector<float> tail = noise(Analyzer::kLength + Analyzer::kHop, 99);

  ScriptedCapture capture;
  capture.set_format({kRate, kFormatFlagIsFloat, 32});
  Tap tap(capture);
  Frames got;
  ASSERT_EQ(tap.start([&](SpectrumFrame&& frame, double rate) { got.emplace_back(std::move(frame), rate); }),
            std::nullopt);
  for (int r = 0; r < kRepeats; ++r) ASSERT_TRUE(capture.feed(input));
  const AudioBuffer run{1, static_cast<std::uint32_t>(tail.size() * sizeof(float)), tail.data()};
  ASSERT_TRUE(capture.feed({run}));
  tap.stop();

  Analyzer reference;
  Frames want;
  const auto push = [&](float x) {
    if (auto frame = reference.push(x)) want.emplace_back(std::move(*frame), kRate);
  };
  for (int r = 0; r < kRepeats; ++r) {
    for (std::size_t i : c.pushed) push(data[0][i]);
  }
  for (float x : tail) push(x);

  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].second, kRate);
    EXPECT_EQ(got[i].first, want[i].first) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(, IoBlockStepping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SteppingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace glowbeat
