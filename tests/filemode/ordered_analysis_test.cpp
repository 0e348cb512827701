#include "filemode/ordered_analysis.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/frame.h"
#include "filemode/decoding_analysis.h"
#include "filemode/first_channel.h"

namespace glowbeat {
namespace {

// Samples in memory; a read that reaches `fail_at` fails.
class Samples final : public SampleSource {
 public:
  explicit Samples(std::vector<float> values, std::uint64_t fail_at = ~std::uint64_t{0})
      : values(std::move(values)), fail_at(fail_at) {}
  std::uint64_t size() const override { return values.size(); }
  std::optional<std::string> read(std::uint64_t first, std::size_t count, float* to) const override {
    EXPECT_LE(first + count, values.size());
    if (first + count > fail_at) return "could not be read to the end (Input/output error)";
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), count, to);
    return std::nullopt;
  }

 private:
  std::vector<float> values;
  std::uint64_t fail_at;
};

// A tone with a slow sweep and noise, with a NaN and a huge value or two, so
// that every kind of level and every rule of the level shows up.
std::vector<float> signal(std::size_t n) {
  std::vector<float> out(n);
  std::uint32_t noise = 12345;
  for (std::size_t j = 0; j < n; ++j) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(j) / 48000;
    out[j] = static_cast<float>(0.4 * std::sin(2 * M_PI * (300 + 2000 * t) * t) +
                                0.01 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
  }
  if (n > 9000) out[9000] = std::numeric_limits<float>::quiet_NaN();
  if (n > 30000) out[30000] = 3e38f;
  return out;
}

// What one Analyzer fed every sample in turn prints.
std::string one_by_one(const std::vector<float>& samples, std::uint64_t limit = ~std::uint64_t{0}) {
  Analyzer analyzer;
  std::string text;
  for (std::size_t j = 0; j < samples.size() && j < limit; ++j) {
    if (auto frame = analyzer.push(samples[j])) {
      append_frame_text(text, *frame);
      text += '\n';
    }
  }
  return text;
}

struct Captured {
  std::string text;
  std::optional<std::string> error;
  FrameOutput::State state;
};

Captured analyse(const SampleSource& samples, unsigned threads, std::size_t chunk_frames, int fd = -1) {
  const int memory = ::memfd_create("frames", MFD_CLOEXEC);
  FrameOutput out(fd >= 0 ? fd : memory);
  Captured result;
  const FrameTransform plan;
  result.error = analyse_in_order(samples, plan, out, threads, chunk_frames);
  result.state = out.finish();
  const off_t size = ::lseek(memory, 0, SEEK_END);
  result.text.resize(static_cast<std::size_t>(size));
  if (size > 0) {
    EXPECT_EQ(::pread(memory, result.text.data(), result.text.size(), 0), size);
  }
  ::close(memory);
  return result;
}

// Lengths on either side of a frame, a chunk of 1, 2 or 5 frames and the
// last frame; every count of threads prints what one analyzer prints.
TEST(OrderedAnalysis, PrintsWhatOneAnalyzerPrintsOnAnyCountOfThreads) {
  const std::size_t lengths[] = {0,     4095, 4096, 5119, 5120, 6144, 4096 + 1024 * 9, 4096 + 1024 * 10 - 1,
                                 48000, 96011};
  for (std::size_t n : lengths) {
    const auto samples = signal(n);
    const Samples source(samples);
    const std::string want = one_by_one(samples);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      for (std::size_t chunk : {1u, 2u, 5u, 16u}) {
        const auto got = analyse(source, threads, chunk);
        EXPECT_FALSE(got.error);
        EXPECT_EQ(got.state, FrameOutput::State::ok);
        EXPECT_TRUE(got.text == want) << n << " samples, " << threads << " threads, chunks of " << chunk;
      }
    }
  }
}

// Frames up to the chunk that could not be read are written, the same on
// any count of threads, and the reason comes back.
TEST(OrderedAnalysis, StopsAtAFailedReadAfterTheFramesBeforeIt) {
  const auto samples = signal(60000);
  const Samples source(samples, 30000);
  for (unsigned threads : {1u, 4u}) {
    const auto got = analyse(source, threads, 3);
    ASSERT_TRUE(got.error) << threads << " threads";
    EXPECT_NE(got.error->find("Input/output error"), std::string::npos);
    // Chunks of 3 frames span 3 * 1024 + 3072 samples; the chunk of frames
    // 24..26 is the first to reach sample 30000.
    EXPECT_TRUE(got.text == one_by_one(samples, 24 * 1024 + 3072)) << threads << " threads";
  }
}

TEST(OrderedAnalysis, EndsEarlyWhenTheOutputFails) {
  const auto samples = signal(200000);
  const Samples source(samples);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (unsigned threads : {1u, 6u}) {
    const auto got = analyse(source, threads, 2, full);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.state, FrameOutput::State::failed) << threads << " threads";
  }
  ::close(full);
}

// A decoder's way of appending: runs of uneven length, now and then a pause,
// so that the threads catch up and the ring's blocks are used again while
// later samples arrive. False once the analysis wants no more.
bool decode_into(FirstChannel& channel, const std::vector<float>& samples) {
  std::size_t at = 0;
  for (std::size_t run = 0; at < samples.size(); ++run) {
    const std::size_t n = std::min(samples.size() - at, 1 + (run * 7919) % 5000);
    if (!channel.append(samples.data() + at, n)) return false;
    at += n;
    if (run % 40 == 39) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string contents(int fd) {
  std::string got(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  if (!got.empty()) {
    EXPECT_EQ(::pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
  }
  return got;
}

// What the analysis writes of samples as a decoder hands them over.
std::string decoded(const std::vector<float>& samples, unsigned workers, std::size_t chunk, int fd = -1) {
  const FrameTransform plan;
  const int memory = ::memfd_create("frames", MFD_CLOEXEC);
  FrameOutput out(fd >= 0 ? fd : memory);
  {
    DecodingAnalysis analysis(plan, out, workers, chunk);
    FirstChannel channel;
    channel.watch(&analysis);
    EXPECT_TRUE(decode_into(channel, samples));
    analysis.finish();
    EXPECT_EQ(channel.size(), samples.size());
  }
  EXPECT_EQ(out.finish(), FrameOutput::State::ok);
  std::string got = contents(memory);
  ::close(memory);
  return got;
}

TEST(DecodingAnalysis, PrintsWhatOneAnalyzerPrintsWhileTheFileDecodes) {
  // 2,000,000 samples go several times round the ring of every count of
  // workers here, and a level or two is beyond what a byte holds.
  auto loud = signal(2000000);
  for (std::size_t j = 100000; j < 104096; ++j) loud[j] *= 1e30f;
  const std::vector<float> cases[] = {{}, signal(4095), signal(4096), signal(5120), signal(70000), loud};
  for (const auto& samples : cases) {
    const std::string want = one_by_one(samples);
    for (unsigned workers : {0u, 1u, 2u, 5u}) {
      for (std::size_t chunk : {1u, 16u}) {
        EXPECT_TRUE(decoded(samples, workers, chunk) == want)
            << samples.size() << " samples, " << workers << " workers, chunks of " << chunk;
      }
    }
  }
}

// A reader of the output that keeps stopping: the writer waits on it, the
// workers on free slots, and the decoder on the ring, whose blocks must
// not be used again while a chunk still reads them.
TEST(DecodingAnalysis, ASlowOutputHoldsTheDecoderBackWithoutLosingSamples) {
  const auto samples = signal(3000000);
  const std::string want = one_by_one(samples);
  for (unsigned workers : {0u, 3u}) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
      char buffer[1 << 16];
      for (int n = 0;; ++n) {
        const ssize_t r = ::read(ends[0], buffer, sizeof buffer);
        if (r <= 0) break;
        got.append(buffer, static_cast<std::size_t>(r));
        if (n % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const FrameTransform plan;
    {
      FrameOutput out(ends[1]);
      DecodingAnalysis analysis(plan, out, workers, 16);
      FirstChannel channel;
      channel.watch(&analysis);
      EXPECT_TRUE(decode_into(channel, samples));
      analysis.finish();
      EXPECT_EQ(out.finish(), FrameOutput::State::ok);
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(got == want) << workers << " workers";
  }
}

// An output that fails stops the decoder: the reader is told to stop
// rather than decode the rest of a long file for nobody.
TEST(DecodingAnalysis, AFailedOutputTellsTheReaderToStop) {
  const auto samples = signal(4000000);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (unsigned workers : {0u, 4u}) {
    const FrameTransform plan;
    FrameOutput out(full);
    DecodingAnalysis analysis(plan, out, workers, 2);
    FirstChannel channel;
    channel.watch(&analysis);
    EXPECT_FALSE(decode_into(channel, samples)) << workers << " workers";
    EXPECT_LT(channel.size(), samples.size());
    analysis.finish();
    EXPECT_TRUE(analysis.output_stopped());
    EXPECT_EQ(out.finish(), FrameOutput::State::failed);
  }
  ::close(full);
}

// A reader that fails part way leaves the analysis with its threads at
// work: they stop when it goes, whatever they were waiting for.
TEST(DecodingAnalysis, GoingAwayUnfinishedStopsTheThreads) {
  const auto samples = signal(1500000);
  const FrameTransform plan;
  const int memory = ::memfd_create("frames", MFD_CLOEXEC);
  for (int round = 0; round < 5; ++round) {
    FrameOutput out(memory);
    DecodingAnalysis analysis(plan, out, 3, 1);
    FirstChannel channel;
    channel.watch(&analysis);
    EXPECT_TRUE(decode_into(channel, samples));
  }
  ::close(memory);
}

// What it takes is fixed when it is made, and grows with the workers
// only: a day of audio takes what a second does.
TEST(DecodingAnalysis, MemoryGrowsWithWorkersNotWithTheFile) {
  EXPECT_LT(DecodingAnalysis::memory_needed(0), std::uint64_t{8} << 20);
  EXPECT_LT(DecodingAnalysis::memory_needed(15), std::uint64_t{40} << 20);
  EXPECT_LT(DecodingAnalysis::memory_needed(1), DecodingAnalysis::memory_needed(8));
}

}  // namespace
}  // namespace glowbeat
