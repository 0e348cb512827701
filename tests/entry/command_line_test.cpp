/*
 * Checks which argument lists `file_analysis_path` takes as a request to analyse a file, with a
 * table of arguments and the path expected, if any. The path is taken as it stands, so an empty
 * one or a second `--test` counts.
 */
#include "entry/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glowbeat {
namespace {

TEST(CommandLine, OnlyExactlyDashDashTestAndOnePathAnalysesAFile) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> path;
  } cases[] = {
      {{"glowbeat", "--test", "song.flac"}, "song.flac"},
      {{"glowbeat", "--test", ""}, ""},
      {{"glowbeat", "--test", "--test"}, "--test"},
      {{"glowbeat"}, std::nullopt},
      {{"glowbeat", "--test"}, std::nullopt},
      {{"glowbeat", "--test", "a.wav", "b.wav"}, std::nullopt},
      {{"glowbeat", "--TEST", "a.wav"}, std::nullopt},
      {{"glowbeat", "--Test", "a.wav"}, std::nullopt},
      {{"glowbeat", "-test", "a.wav"}, std::nullopt},
      {{"glowbeat", " --test", "a.wav"}, std::nullopt},
      {{"glowbeat", "a.wav", "--test"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // The pointers refer to the strings in the table, which outlive `argv`.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    const auto got = file_analysis_path(argv);
    EXPECT_EQ(got.has_value(), c.path.has_value()) << testing::PrintToString(c.args);
    // Compared only when both exist.
    if (got && c.path) {
      EXPECT_EQ(std::string(*got), *c.path);
    }
  }
}

}  // namespace
}  // namespace glowbeat
