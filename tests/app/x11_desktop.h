#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glowbeat::testing {

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The X desktop the tests run on (scripts/desktop-session), seen and driven
// through the ordinary X tools, as a person's desktop would be.
namespace x11 {

using WindowId = unsigned long;

// The visible top-level window of process `pid`, once it has one.
std::optional<WindowId> find_window(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
std::optional<Geometry> geometry(WindowId window);
std::optional<Geometry> screen();
// The minimum size the window tells the window manager, as "W by H".
std::string minimum_size_hint(WindowId window);
void resize(WindowId window, int width, int height);
// A click of the first button at a point of the screen.
void click(int x, int y);
// Asks the window manager to close the window, as its close button does.
void close(WindowId window);
bool screenshot(const std::filesystem::path& png);

// A property of the window as xprop prints it, the name and " = " left off;
// `format` as xprop's (e.g. "32c" for plain numbers); empty when unset.
std::string property(WindowId window, const std::string& name, const std::string& format = "");
// Presses a key (xdotool's names: "F11", "Escape", "space") in the window
// that has the focus.
void key(const std::string& name);
// A click of the third button: what opens a context menu.
void right_click(int x, int y);
// Two clicks of the first button, as quickly as a person double-clicks.
void double_click(int x, int y);

}  // namespace x11
}  // namespace glowbeat::testing
