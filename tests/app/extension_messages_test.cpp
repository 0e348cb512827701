#include "app/extension_messages.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glowbeat {
namespace {

// The characters' code points as the page reads them (charCodeAt), or none
// when the text is no UTF-8.
std::optional<std::vector<std::uint32_t>> code_points(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::vector<std::uint32_t> points;
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
    points.push_back(g_utf8_get_char(at));
  }
  return points;
}

struct Case {
  const char* name;
  SpectrumFrame levels;
  bool taken;
};

class FrameCodes : public ::testing::TestWithParam<Case> {};

// Every level the page could be sent comes back as itself, whatever the
// length of its UTF-8 form; a level whose code would end the message early
// or be a lone surrogate leaves the frame to go as text.
TEST_P(FrameCodes, ComeBackAsTheirLevelsOrAreRefused) {
  const Case& c = GetParam();
  std::string codes = "left from the frame before";
  ASSERT_EQ(frame_codes(codes, c.levels), c.taken);
  if (!c.taken) return;
  const auto points = code_points(codes);
  ASSERT_TRUE(points) << "not UTF-8";
  ASSERT_EQ(points->size(), c.levels.size());
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    EXPECT_EQ(static_cast<std::int64_t>((*points)[i]) - kFrameCodeOffset, c.levels[i]) << "level " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, FrameCodes,
    ::testing::Values(Case{"silence_and_full_scale", {-120, -87, 0, 6}, true},
                      Case{"two_bytes_from_7_up_to_the_analyzers_top", {7, 300, 710}, true},
                      Case{
                          "three_bytes_up_to_the_last_code_before_the_surrogates", {1926, 1927, 55174}, true},
                      Case{"empty", {}, true}, Case{"below_silence_would_be_a_nul", {-120, -121}, false},
                      Case{"a_surrogate", {0, 55175}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole frame from the analyzer's range stays a small message: no more
// than two bytes a level.
TEST(FrameCodesSize, AWholeFrameOfTheAnalyzersRangeTakesAtMostTwoBytesALevel) {
  SpectrumFrame frame(kFrameBins);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = -120 + static_cast<std::int64_t>(i % 831);
  std::string codes;
  ASSERT_TRUE(frame_codes(codes, frame));
  EXPECT_LE(codes.size(), 2 * kFrameBins);
  EXPECT_EQ(code_points(codes)->size(), kFrameBins);
}

}  // namespace
}  // namespace glowbeat
