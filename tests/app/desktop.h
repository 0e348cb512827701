#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/x11_desktop.h"

namespace glowbeat::testing::desktop {

// The desktop the tests run on, as scripts/desktop-session names it in
// GLOWBEAT_DESKTOP: Xvfb with openbox, or sway with the program on Wayland
// or on sway's Xwayland.
enum class Kind { x11, wayland, xwayland };
Kind kind();
std::string name();
// Whether the program's window is an X window, which X's own tools can read.
inline bool program_on_x11() { return kind() != Kind::wayland; }

// A window: the X window on Xvfb, sway's container id on sway.
using WindowId = unsigned long;

// The same things done on any of them, each with that desktop's own tools.
std::optional<WindowId> find_window(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
std::optional<Geometry> geometry(WindowId window);
std::optional<Geometry> screen();
void resize(WindowId window, int width, int height);
// Gives the window the keyboard, as a click on it in the task list would.
void activate(WindowId window);
// Asks the desktop to close the window, as its close button does.
void close(WindowId window);
// A key as xdotool names it ("F11", "Escape", "space", "ctrl+q"), into the
// window that has the focus.
void key(const std::string& name);
// Why the desktop has no pointer to click or drag with; none where it has.
std::optional<std::string> why_no_pointer();
void move_pointer(int x, int y);
void click(int x, int y);
// A click of the third button: what opens a context menu.
void right_click(int x, int y);
// Where there is a pointer (why_no_pointer says none).
void double_click(int x, int y);
// The name the desktop matches to the desktop entry: the X window's class
// (both of its parts, as xprop prints them) or the Wayland window's app id.
std::string application_id(WindowId window);
std::string title(WindowId window);

// The ways a window stops being seen. sway minimises no window: its
// scratchpad, where it puts windows away, stands in for it. Where the
// program cannot know that its window is not seen, `why_not` says why.
enum class Hiding { minimised, on_another_workspace, fully_covered };
std::optional<std::string> why_not(Hiding how);
// Hides the window so (fully covered: by `cover`, a window of another
// program, made full screen over it) and brings it back.
void hide(WindowId window, Hiding how, WindowId cover);
void bring_back(WindowId window, Hiding how, WindowId cover);

bool screenshot(const std::filesystem::path& png);
// Takes screenshots until the area shows a dark page: neither the toolkit's
// light, empty window background nor a window not yet drawn (a web view with
// a fresh home paints its first page some seconds late). Whether it got
// there within the timeout.
bool screenshot_once_painted(const std::filesystem::path& png, const Geometry& area,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
// "srgb(255,179,71)": the colour of one pixel of a screenshot.
std::string pixel(const std::filesystem::path& png, int x, int y);

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};
// Every pixel of an area of a screenshot, row by row.
std::vector<Rgb> pixels(const std::filesystem::path& png, const Geometry& area);
// WCAG contrast ratio of two colours, 1 to 21.
double contrast(const Rgb& a, const Rgb& b);

}  // namespace glowbeat::testing::desktop
