/*
 * Runs App::allows_navigation() over a table of addresses and checks that only the page's own
 * address gets through, with or without a fragment. What stands before the '#' must match exactly:
 * a query, a trailing slash or a scheme in capitals already makes it another address. The rule is
 * called without an App object and depends here only on the two addresses passed in.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/app.h"

namespace glowbeat {
namespace {

// No address at all and an empty address are separate cases, and both are refused.
struct NavigationCase {
  std::optional<std::string> address;
  bool allowed;
};

// The missing address prints without quotes, so a failure message tells it apart from the empty
// one, which prints as "".
void PrintTo(const NavigationCase& c, std::ostream* out) {
  *out << (c.address ? '"' + *c.address + '"' : "none");
}

constexpr std::string_view kPage = "file:///usr/share/glowbeat/index.html";

class NavigationRule : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationRule, AllowsOnlyThePageItself) {
  const auto& address = GetParam().address;
  // The view refers to the string inside the test parameter, which outlives the call.
  EXPECT_EQ(App::allows_navigation(kPage, address ? std::optional<std::string_view>(*address) : std::nullopt),
            GetParam().allowed);
}

// Another local file is as foreign as a web address: a dropped HTML file or
// a song would otherwise take the page's place.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationRule,
    ::testing::Values(NavigationCase{"file:///usr/share/glowbeat/index.html", true},
                      NavigationCase{"file:///usr/share/glowbeat/index.html#help", true},
                      NavigationCase{"file:///usr/share/glowbeat/index.html#", true},
                      NavigationCase{"file:///usr/share/glowbeat/index.html?x=1", false},
                      NavigationCase{"file:///usr/share/glowbeat/other.html", false},
                      NavigationCase{"file:///home/me/Music/song.mp3", false},
                      NavigationCase{"file:///tmp/dropped.html", false},
                      NavigationCase{"file:///usr/share/glowbeat/", false},
                      NavigationCase{"file:///usr/share/glowbeat/index.html/", false},
                      NavigationCase{"FILE:///usr/share/glowbeat/index.html", false},
                      NavigationCase{"https://open.spotify.com/", false},
                      NavigationCase{"http://127.0.0.1:8000/", false}, NavigationCase{"about:blank", false},
                      NavigationCase{"about:srcdoc", false}, NavigationCase{"data:text/html,hello", false},
                      NavigationCase{"javascript:alert(1)", false},
                      NavigationCase{"blob:file:///5f0e9a1c", false}, NavigationCase{"index.html", false},
                      NavigationCase{"#help", false}, NavigationCase{"", false},
                      NavigationCase{std::nullopt, false}));

// With no page set, a plain comparison would find "" equal to "" and allow it, so the empty page
// has to be refused in its own right. The second address makes sure an empty page is not taken as
// a prefix that fits everything.
TEST(NavigationRuleWithoutAPage, AllowsNothing) {
  EXPECT_FALSE(App::allows_navigation("", std::string_view("")));
  EXPECT_FALSE(App::allows_navigation("", std::string_view("file:///tmp/index.html")));
}

}  // namespace
}  // namespace glowbeat
