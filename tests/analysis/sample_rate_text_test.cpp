/*
 * Checks that a sample rate's text keeps a fraction, uses no exponent and reads back as the same
 * double.
 */
#include "analysis/sample_rate_text.h"

#include <gtest/gtest.h>

#include <string>

namespace glowbeat {
namespace {

TEST(SampleRateText, ShortestRoundTripWithAFraction) {
  const struct {
    double rate;
    const char* text;
  } cases[] = {{48000, "48000.0"},
               {44100, "44100.0"},
               {44100.5, "44100.5"},
               {96000, "96000.0"},
               {8000.25, "8000.25"},
               {0.1, "0.1"},
               {1e22, "10000000000000000000000.0"}};
  // 48000 must gain ".0", while 1e22 must be written out in full digits.
  for (auto c : cases) {
    EXPECT_EQ(sample_rate_text(c.rate), c.text);
    EXPECT_EQ(std::stod(sample_rate_text(c.rate)), c.rate);
  }
}

}  // namespace
}  // namespace glowbeat
