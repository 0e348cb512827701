/*
 * Checks how a frame's values are written as text, alone and appended to a begun script.
 */
#include "analysis/frame.h"

#include <gtest/gtest.h>

namespace glowbeat {
namespace {

TEST(FrameText, BracketsValuesSeparatedByCommaAndBlank) {
  EXPECT_EQ(frame_text({-120, -87, 6}), "[-120, -87, 6]");
  EXPECT_EQ(frame_text({0}), "[0]");
  EXPECT_EQ(frame_text({}), "[]");
  EXPECT_EQ(frame_text({710, -121, 123456789}), "[710, -121, 123456789]");
}

TEST(FrameText, AppendsAfterWhatIsThere) {
  std::string out = "receiveBins(";
  append_frame_text(out, SpectrumFrame(kFrameBins, -120));
  // Each "-120" takes 4 characters and each separator 2; 1536 values have 1535 separators, and the
  // brackets add 2.
  EXPECT_EQ(out.size(), std::string("receiveBins(").size() + 2 + 1536 * 4 + 1535 * 2);
  EXPECT_EQ(out.substr(0, 18), "receiveBins([-120,");
  EXPECT_EQ(out.back(), ']');
}

}  // namespace
}  // namespace glowbeat
