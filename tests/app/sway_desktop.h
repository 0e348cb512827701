#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/app/x11_desktop.h"

namespace glowbeat::testing {

// The sway desktop the tests run on (scripts/desktop-session --wayland or
// --xwayland), seen through sway's own IPC (swaymsg, its window tree read
// with jq) and driven as a person would: keys through a virtual keyboard
// (wtype), the pointer through sway's seat commands, screenshots by grim.
// A window is named by sway's container id; the same calls serve Wayland
// windows and Xwayland's.
namespace sway {

using WindowId = unsigned long;

std::optional<WindowId> find_window(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
std::optional<Geometry> geometry(WindowId window);
std::optional<Geometry> screen();
// The window's app id (a Wayland window's) or class (an Xwayland one's).
std::string app_id(WindowId window);
std::string title(WindowId window);
void resize(WindowId window, int width, int height);
void focus(WindowId window);
void close(WindowId window);
void make_full_screen(WindowId window);
// To a workspace that is not shown, and back to the one that is.
void to_other_workspace(WindowId window);
void back_from_other_workspace(WindowId window);
// sway minimises nothing: its scratchpad is where it puts windows away.
void to_scratchpad(WindowId window);
void back_from_scratchpad(WindowId window);
// A key as xdotool names it ("space", "F11", "ctrl+q"), into the focused window.
void key(const std::string& name);
void move_pointer(int x, int y);
// A click at a point of the screen: "button1" or "button3".
void click(int x, int y, const std::string& button = "button1");
bool screenshot(const std::filesystem::path& png);

}  // namespace sway
}  // namespace glowbeat::testing
