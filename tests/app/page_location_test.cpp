/*
 * Runs find_page and page_candidates against small folder trees made under the temporary
 * directory. A test lays out files with make_file, passes the folder the program would sit in, and
 * compares the path that comes back. The fixture clears its root before and after, so nothing
 * carries over between tests.
 */
#include "app/page_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace glowbeat {
namespace {

namespace fs = std::filesystem;

class PageLocation : public ::testing::Test {
 protected:
  PageLocation() {
    root = fs::temp_directory_path() /
           ("glowbeat-page-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed skips the destructor, and its leftover page could satisfy a later
    // search.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~PageLocation() override { fs::remove_all(root); }

  fs::path make_file(const fs::path& relative) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<!doctype html>";
    return path;
  }

  fs::path root;
};

TEST_F(PageLocation, FindsTheInstalledPage) {
  const fs::path page = make_file(fs::path("share/glowbeat/index.html"));
  EXPECT_EQ(find_page(root / "bin"), page);
}

TEST_F(PageLocation, FindsThePageOfTheBuildTree) {
  const fs::path page = make_file("resources/index.html");
  EXPECT_EQ(find_page(root), page);
}

TEST_F(PageLocation, FollowsTheInstalledLayoutOfAnyPrefix) {
  const fs::path page = make_file("opt/gb/share/glowbeat/index.html");
  EXPECT_EQ(find_page(root / "opt/gb/bin"), page);
}

TEST_F(PageLocation, FindsNothingWhereThereIsNoPage) {
  make_file("share/glowbeat/other.html");
  fs::create_directories(root / "resources/index.html");  // a folder of that name is no page
  EXPECT_EQ(find_page(root / "bin"), std::nullopt);
  // Only this call meets the folder: from bin, the second candidate is bin/resources/index.html.
  EXPECT_EQ(find_page(root), std::nullopt);
}

TEST_F(PageLocation, NamesEveryPlaceItLooks) {
  // The comparison includes order: the installed place comes first.
  EXPECT_EQ(page_candidates(root / "bin"),
            (std::vector<fs::path>{root / "share/glowbeat/index.html", root / "bin/resources/index.html"}));
}

}  // namespace
}  // namespace glowbeat
