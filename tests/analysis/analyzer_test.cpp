/*
 * Feeds synthetic signals to Analyzer and compares the whole-number dB levels it returns with
 * values worked out by hand. push_all drives an analyzer one sample at a time and keeps its frames
 * with the call that gave each; first_frame cuts that down to the one frame a fresh analyzer gives
 * after 4096 samples. A block covers the latest 4096 samples and moves on by 1024, so the tests
 * place a sample by its position in each block. Levels are cut toward zero, and -120 stands for
 * silence.
 */
#include "analysis/analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

namespace glowbeat {
namespace {

// Pushes `count` samples given by `sample(j)` (j counts from 0) and returns
// every frame with the 1-based call number that produced it.
struct Run {
  std::vector<std::int64_t> calls;
  std::vector<SpectrumFrame> frames;
};
// Calls are numbered from the start of this run, so they match the analyzer's own count only when
// it is fresh. `sample` is called once for each j in rising order, which lets a generator carry
// state from one sample to the next.
Run push_all(Analyzer& analyzer, std::int64_t count, const std::function<float(std::int64_t)>& sample) {
  Run run;
  for (std::int64_t j = 0; j < count; ++j) {
    if (auto frame = analyzer.push(sample(j))) {
      run.calls.push_back(j + 1);
      run.frames.push_back(std::move(*frame));
    }
  }
  return run;
}

SpectrumFrame first_frame(const std::function<float(std::int64_t)>& sample) {
  Analyzer analyzer;
  auto run = push_all(analyzer, 4096, sample);
  // A failed EXPECT does not stop the test; with no frame at all, at(0) then throws instead of
  // reading past the end.
  EXPECT_EQ(run.frames.size(), 1u);
  return run.frames.at(0);
}

TEST(Analyzer, FramesComeAtCall4096AndThenEvery1024th) {
  Analyzer analyzer;
  // 10239 samples stop one short of the frame due at call 10240, so six frames are expected and a
  // seventh would be a fault in the counting.
  const auto run = push_all(analyzer, 4096 + 1024 * 5 + 1023, [](std::int64_t) { return 0.25f; });
  EXPECT_EQ(run.calls, (std::vector<std::int64_t>{4096, 5120, 6144, 7168, 8192, 9216}));
  for (const auto& frame : run.frames) EXPECT_EQ(frame.size(), kFrameBins);
}

struct Expected {
  std::int64_t bin;
  std::int64_t level;
};
struct BlockCase {
  const char* name;
  std::function<float(std::int64_t)> sample;
  std::vector<Expected> bins;  // every bin not listed reads -120
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures rather
// than its raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class KnownBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(KnownBlocks, GiveTheirLevels) {
  const auto& c = GetParam();
  const auto frame = first_frame(c.sample);
  SpectrumFrame want(kFrameBins, -120);
  for (auto [bin, level] : c.bins) want[static_cast<std::size_t>(bin)] = level;
  // Comparing the whole frame also catches energy leaking into bins that should be silent.
  EXPECT_EQ(frame, want);
}

// The window's weights sum to 2048 and 0 dB is a magnitude of 1024. Ones therefore give
// 20*log10(2) = 6.02, cut to 6, in bin 0 and half that magnitude, 0 dB, in bin 1. A full-scale
// sine on a bin gives 1024 there and 512, or -6.02 dB, on either side; for bin 1535 the upper
// neighbour lies outside the frame.
INSTANTIATE_TEST_SUITE_P(
    Analyzer, KnownBlocks,
    testing::Values(BlockCase{"silence", [](std::int64_t) { return 0.0f; }, {}},
                    BlockCase{"ones", [](std::int64_t) { return 1.0f; }, {{0, 6}, {1, 0}}},
                    BlockCase{"halves", [](std::int64_t) { return 0.5f; }, {{0, 0}, {1, -6}}},
                    BlockCase{"sine_on_bin_100",
                              [](std::int64_t j) {
                                return static_cast<float>(
                                    std::sin(2 * std::numbers::pi * 100.0 * j / 4096.0));
                              },
                              {{99, -6}, {100, 0}, {101, -6}}},
                    BlockCase{"sine_on_bin_1535",
                              [](std::int64_t j) {
                                return static_cast<float>(
                                    std::sin(2 * std::numbers::pi * 1535.0 * j / 4096.0));
                              },
                              {{1534, -6}, {1535, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Analyzer, ImpulseFollowsTheWindowAsItSlides) {
  Analyzer analyzer;
  const auto run = push_all(analyzer, 8192, [](std::int64_t j) { return j + 1 == 2049 ? 1.0f : 0.0f; });
  ASSERT_EQ(run.frames.size(), 5u);
  // An impulse is flat across the bins, so each frame holds one level set by the window's weight
  // at sample 2048. That is 1 in the middle of the first block (1/1024, -60.2 dB), 0.5 in the
  // second (-66.2 dB) and 0 as the oldest sample of the third; the last two blocks start after it.
  const std::int64_t want[] = {-60, -66, -120, -120, -120};
  for (std::size_t f = 0; f < run.frames.size(); ++f) {
    EXPECT_EQ(run.frames[f], SpectrumFrame(kFrameBins, want[f])) << "frame " << f;
  }
}

TEST(Analyzer, NonFiniteSampleSilencesEveryFrameWhoseBlockHoldsIt) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  for (float special : specials) {
    // Sample 0 has weight 0 in the first block but must still silence it. Sample 5000 enters after
    // the first frame and is in frames 1 to 4 only, leaving 0 and 5 audible.
    for (std::int64_t at : {0, 1, 2048, 4095, 5000}) {
      Analyzer analyzer;
      const auto run = push_all(analyzer, 4096 + 1024 * 5, [&](std::int64_t j) {
        // The sine keeps blocks without the special value above the floor, so silence can only
        // come from that value.
        return j == at ? special : static_cast<float>(std::sin(0.3 * static_cast<double>(j)));
      });
      for (std::size_t f = 0; f < run.frames.size(); ++f) {
        const std::int64_t first = run.calls[f] - 4096;  // 0-based index of the block's oldest sample
        const bool holds = at >= first && at < run.calls[f];
        const bool silent = run.frames[f] == SpectrumFrame(kFrameBins, -120);
        EXPECT_EQ(silent, holds) << special << " at " << at << ", frame " << f;
      }
    }
  }
}

TEST(Analyzer, TruncatesTowardZeroNearTheFloor) {
  // A constant c reads 20*log10(2048*c/1024) in bin 0: pick c for chosen dB.
  auto constant_for = [](double db) { return static_cast<float>(std::pow(10.0, db / 20.0) / 2.0); };
  const struct {
    double db;
    // Rounding down would turn -0.4 into -1 and -60.5 into -61; truncation gives 0 and -60.
    std::int64_t level;
  } cases[] = {{6.02, 6}, {-6.02, -6}, {-0.4, 0}, {-119.17, -119}, {-60.5, -60}, {3.5, 3}};
  for (auto c : cases) {
    const float x = constant_for(c.db);
    EXPECT_EQ(first_frame([&](std::int64_t) { return x; })[0], c.level) << c.db << " dB";
  }
}

TEST(Analyzer, LevelsStayInRangeForExtremeSamples) {
  const float extremes[] = {
      std::numeric_limits<float>::max(),       -std::numeric_limits<float>::max(), 1e30f, 1e20f, 3e-39f,
      std::numeric_limits<float>::denorm_min()};
  for (float x : extremes) {
    for (auto level : first_frame([&](std::int64_t j) { return j % 3 ? x : -x; })) {
      EXPECT_GE(level, -120) << x;
      // The largest finite float over 1024 is about 710.4 dB, the highest level a finite magnitude
      // can reach.
      EXPECT_LE(level, 710) << x;
    }
  }
  // Huge but finite: the transform overflows float, which reads -120, while
  // a magnitude that stays finite reads its real level.
  EXPECT_EQ(first_frame([](std::int64_t) { return std::numeric_limits<float>::max(); })[0], -120);
  EXPECT_EQ(first_frame([](std::int64_t) { return 1e20f; })[0], 406);
}

TEST(Analyzer, NoLevelAboveSixForSamplesWithinFullScale) {
  Analyzer analyzer;
  std::uint32_t seed = 12345;
  const auto run = push_all(analyzer, 4096 * 8, [&](std::int64_t j) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run. The top 24 bits fit a
    // float exactly and map to [-1, 1).
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
    return j % 4096 < 2048 ? (noise < 0 ? -1.0f : 1.0f) : noise;
  });
  for (const auto& frame : run.frames) {
    // With samples within ±1 no magnitude can exceed the window's sum of 2048, which is 6.02 dB.
    for (auto level : frame) EXPECT_LE(level, 6);
  }
}

TEST(Analyzer, PushingRunsEqualsPushingEachSample) {
  std::vector<float> samples(4096 * 5 + 777);
  for (std::size_t j = 0; j < samples.size(); ++j) samples[j] = static_cast<float>(std::sin(0.37 * j) * 0.8);
  // The NaN falls in four overlapping blocks, so runs must carry its effect across their ends as
  // single pushes do.
  samples[9000] = std::numeric_limits<float>::quiet_NaN();
  Analyzer one;
  std::vector<SpectrumFrame> want;
  for (float x : samples) {
    if (auto frame = one.push(x)) want.push_back(std::move(*frame));
  }
  // Runs that end before, on and after frame boundaries, and one of nothing.
  for (std::size_t run :
       {std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{4097}, samples.size()}) {
    Analyzer batch;
    std::vector<SpectrumFrame> got;
    batch.push(samples.data(), 0, [&](const SpectrumFrame& f) { got.push_back(f); });
    for (std::size_t at = 0; at < samples.size(); at += run) {
      // The last run is shortened to the samples left.
      batch.push(samples.data() + at, std::min(run, samples.size() - at),
                 [&](const SpectrumFrame& f) { got.push_back(f); });
    }
    EXPECT_EQ(got, want) << "runs of " << run;
  }
}

TEST(Analyzer, FreshAnalyzersAgreeOnTheSameSamples) {
  auto sample = [](std::int64_t j) {
    return static_cast<float>(std::sin(0.01 * static_cast<double>(j * j % 9973)));
  };
  Analyzer a;
  // Too few samples for a frame, so a part-filled block is left behind; state shared between
  // analyzers would reach b and c differently.
  push_all(a, 3000, [](std::int64_t) { return 0.9f; });  // a has history of its own
  Analyzer b, c;
  const auto rb = push_all(b, 9000, sample);
  const auto rc = push_all(c, 9000, sample);
  EXPECT_EQ(rb.frames, rc.frames);
}

}  // namespace
}  // namespace glowbeat
