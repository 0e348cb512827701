#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/app.h"

namespace glowbeat {
namespace {

struct NavigationCase {
  std::optional<std::string> address;
  bool allowed;
};

void PrintTo(const NavigationCase& c, std::ostream* out) {
  *out << (c.address ? '"' + *c.address + '"' : "none");
}

class NavigationRule : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationRule, AllowsOnlyFileAddresses) {
  const auto& address = GetParam().address;
  EXPECT_EQ(App::allows_navigation(address ? std::optional<std::string_view>(*address) : std::nullopt),
            GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationRule,
    ::testing::Values(NavigationCase{"file:///usr/share/glowbeat/index.html", true},
                      NavigationCase{"file:///tmp/other%20page.html#top", true},
                      NavigationCase{"FILE:///tmp/index.html", true}, NavigationCase{"File:index.html", true},
                      NavigationCase{"https://open.spotify.com/", false},
                      NavigationCase{"http://127.0.0.1:8000/", false}, NavigationCase{"about:blank", false},
                      NavigationCase{"about:srcdoc", false}, NavigationCase{"data:text/html,hello", false},
                      NavigationCase{"javascript:alert(1)", false},
                      NavigationCase{"blob:file:///5f0e9a1c", false}, NavigationCase{"files:///tmp", false},
                      NavigationCase{"fil:///tmp", false}, NavigationCase{"file", false},
                      NavigationCase{"/tmp/file:index.html", false}, NavigationCase{" file:///tmp", false},
                      NavigationCase{"index.html", false}, NavigationCase{"", false},
                      NavigationCase{std::nullopt, false}));

}  // namespace
}  // namespace glowbeat
