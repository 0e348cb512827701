#include "app/gtk/wayland_display.h"

#include <gtest/gtest.h>

namespace glowbeat {
namespace {

struct DisplayCase {
  const char* display;
  const char* runtime_folder;
  std::optional<std::string> name;
};

class WaylandDisplayName : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(WaylandDisplayName, IsTheSocketRelativeToTheRuntimeFolder) {
  EXPECT_EQ(wayland_display_name(GetParam().display, GetParam().runtime_folder), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WaylandDisplayName,
    ::testing::Values(
        // A name already: as it is.
        DisplayCase{"wayland-1", "/run/user/0", std::nullopt}, DisplayCase{"", "/run/user/0", std::nullopt},
        // In the runtime folder, however the two are spelt.
        DisplayCase{"/run/user/0/wayland-1", "/run/user/0", "wayland-1"},
        DisplayCase{"/run/user/0/wayland-1", "/run/user/0/", "wayland-1"},
        DisplayCase{"/run//user/0/./wayland-1", "/run/user/0", "wayland-1"},
        DisplayCase{"/run/user/0/sub/wayland-0", "/run/user/0", "sub/wayland-0"},
        // Elsewhere: up out of the folder and down to it.
        DisplayCase{"/tmp/desktop/wayland-1", "/run/user/0", "../../../tmp/desktop/wayland-1"},
        // The folder itself names no socket, and a folder that is no
        // absolute path (or none at all) is none to be relative to.
        DisplayCase{"/run/user/0", "/run/user/0", std::nullopt},
        DisplayCase{"/run/user/0/wayland-1", "", std::nullopt},
        DisplayCase{"/run/user/0/wayland-1", "run/user/0", std::nullopt}));

}  // namespace
}  // namespace glowbeat
