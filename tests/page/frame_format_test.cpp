// The page's copy of the frame format, as the build made it, holds the
// program's numbers as the compiler sees them: every constant of
// analysis/frame.h under the page's name for it, and nothing else.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "analysis/frame.h"

namespace glowbeat {
namespace {

using Fields = std::map<std::string, std::int64_t>;

// The fields of the generated script, one a line: "  NAME: VALUE,".
Fields page_frame_format() {
  std::ifstream in(GLOWBEAT_FRAME_FORMAT_JS);
  EXPECT_TRUE(in) << "no " << GLOWBEAT_FRAME_FORMAT_JS;
  const std::regex field(R"(^\s+([A-Z][A-Z0-9_]*): (-?[0-9]+),)");
  Fields fields;
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, field)) fields[match[1]] = std::stoll(match[2]);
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
