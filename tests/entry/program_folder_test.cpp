/*
 * Checks that `program_folder` gives the absolute path of the folder that holds the test's own
 * binary, `entry_tests`.
 */
#include "entry/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace glowbeat {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFolder, HoldsThisTestsOwnFile) {
  const fs::path folder = program_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(folder / "entry_tests"));
}

}  // namespace
}  // namespace glowbeat
