// When the audio thread hands a block to the queue: on every multiple of the
// hop counted from the restart, whatever the reads' size; with no hop, once
// enough frames gathered. No sample may be lost or reordered on the way.

#include "capture/block_gathering.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace glowbeat {
namespace {

struct GatheringCase {
  const char* name;
  std::size_t hop;
  std::size_t least;
  std::vector<std::size_t> reads;   // frames in each read, stereo
  std::vector<std::size_t> blocks;  // frames in each block handed over
};

const GatheringCase kCases[] = {
    {"hop_of_two_reads", 1024, 0, {512, 512, 512, 512, 512}, {1024, 1024}},
    {"hop_of_four_small_reads", 1024, 0, {256, 256, 256, 256, 256, 256, 256, 256}, {1024, 1024}},
    // Reads that do not divide the hop end a block at the read that reaches
    // each multiple: 1323 frames reach 1024, 2205 reach 2048, 3087 reach 3072.
    {"reads_across_the_hop", 1024, 0, {441, 441, 441, 441, 441, 441, 441}, {1323, 882, 882}},
    {"reads_larger_than_the_hop", 1024, 0, {4096, 4096}, {4096, 4096}},
    {"no_hop_gathers_least", 0, 480, {256, 256, 256, 512, 100}, {512, 768}},
    {"no_hop_no_least_every_read", 0, 0, {256, 100}, {256, 100}},
};

void PrintTo(const GatheringCase& c, std::ostream* out) { *out << c.name; }

class Gathering : public ::testing::TestWithParam<GatheringCase> {};

TEST_P(Gathering, HandsOverAtEachBoundaryWithEverySampleInOrder) {
  const GatheringCase& c = GetParam();
  BlockGathering gathering;
  gathering.restart(2, c.hop, c.least);
  std::vector<std::size_t> blocks;
  std::vector<float> out;
  float next = 0;
  for (std::size_t frames : c.reads) {
    std::vector<float> read(frames * 2);
    std::iota(read.begin(), read.end(), next);
    next += static_cast<float>(read.size());
    if (gathering.add(read.data(), read.size())) {
      const std::vector<float> block = gathering.take();
      blocks.push_back(block.size() / gathering.channels());
      out.insert(out.end(), block.begin(), block.end());
      EXPECT_TRUE(gathering.empty());
    }
  }
  EXPECT_EQ(blocks, c.blocks);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(i));
}

INSTANTIATE_TEST_SUITE_P(Table, Gathering, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another output's audio counts from its own start: a restart between two
// hops puts the next boundary a whole hop after it, not at the old count's.
TEST(Gathering, RestartCountsTheHopAfresh) {
  BlockGathering gathering;
  gathering.restart(2, 1024, 0);
  std::vector<float> read(512 * 2, 0.5f);
  EXPECT_FALSE(gathering.add(read.data(), read.size()));
  gathering.take();
  gathering.restart(1, 1024, 0);
  std::vector<float> mono(512, 0.25f);
  EXPECT_FALSE(gathering.add(mono.data(), mono.size()));
  EXPECT_TRUE(gathering.add(mono.data(), mono.size()));
  EXPECT_EQ(gathering.take().size(), 1024u);
  EXPECT_EQ(gathering.channels(), 1u);
}

}  // namespace
}  // namespace glowbeat
