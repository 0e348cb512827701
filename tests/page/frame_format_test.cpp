// The page's copy of the frame format, as the build made it, holds the
// program's numbers as the compiler sees them: every constant of
// analysis/frame.h under the page's name for it, and nothing else.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "analysis/frame.h"

namespace glowbeat {
namespace {

using Fields = std::map<std::string, std::int64_t>;

// The fields of the generated script, one a line: "  NAME: VALUE,", perhaps
// with a comment after. Read by hand: GCC 12 warns inside <regex> when
// optimising for the sanitizers.
Fields page_frame_format() {
  std::ifstream in(GLOWBEAT_FRAME_FORMAT_JS);
  EXPECT_TRUE(in) << "no " << GLOWBEAT_FRAME_FORMAT_JS;
  Fields fields;
  for (std::string line; std::getline(in, line);) {
    const auto name_at = line.find_first_not_of(' ');
    if (name_at == 0 || name_at == std::string::npos || line[name_at] < 'A' || line[name_at] > 'Z') continue;
    const auto colon = line.find(": ", name_at);
    const auto comma = line.find(',', name_at);
    if (colon == std::string::npos || comma == std::string::npos || comma < colon) continue;
    const std::string name = line.substr(name_at, colon - name_at);
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) continue;
    std::int64_t value = 0;
    const char* last = line.data() + comma;
    const auto [end, error] = std::from_chars(line.data() + colon + 2, last, value);
    if (error == std::errc{} && end == last) fields[name] = value;
  }
  return fields;
}

TEST(PageFrameFormat, HoldsTheProgramsNumbersAndNothingElse) {
  const Fields program = {
      {"FRAME_BINS", static_cast<std::int64_t>(kFrameBins)},
      {"FRAME_LENGTH", kFrameLength},
      {"FRAME_HOP", kFrameHop},
      {"LOWEST_LEVEL", kLowestLevel},
      {"HIGHEST_LEVEL", kHighestLevel},
  };
  EXPECT_EQ(page_frame_format(), program);
}

}  // namespace
}  // namespace glowbeat
