/*
 * Gives the tests one set of window, input and screenshot calls, whichever desktop they run on.
 * kind() reads the environment on each call, and on_sway() sends the work either to sway's
 * functions or to those for X11, some of which are plain xdotool and wmctrl commands here. Window
 * ids go back to the desktop they came from and mean nothing on the other. Pictures are saved as
 * PNG files first and then measured with ImageMagick's convert, apart from contrast(), which is
 * plain arithmetic.
 */
#include "tests/app/desktop.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/app/child_process.h"
#include "tests/app/sway_desktop.h"

namespace glowbeat::testing::desktop {
namespace {

// wmctrl -i takes a window by its number, written here as it lists them: 4194307 becomes
// "0x400003".
std::string hex(WindowId window) {
  std::ostringstream out;
  out << "0x" << std::hex << window;
  return out.str();
}

bool on_sway() { return kind() != Kind::x11; }

}  // namespace

Kind kind() {
  const char* name = getenv("GLOWBEAT_DESKTOP");
  // An unset variable and an unknown name both lead to X11.
  const std::string_view desktop = name == nullptr ? "x11" : name;
  if (desktop == "wayland") return Kind::wayland;
  if (desktop == "xwayland") return Kind::xwayland;
  return Kind::x11;
}

std::string name() {
  switch (kind()) {
    case Kind::wayland:
      return "sway (Wayland)";
    case Kind::xwayland:
      return "sway (Xwayland)";
    case Kind::x11:
      break;
  }
  return "Xvfb with openbox";
}

std::optional<WindowId> find_window(pid_t pid, std::chrono::milliseconds timeout) {
  return on_sway() ? sway::find_window(pid, timeout) : x11::find_window(pid, timeout);
}

std::optional<Geometry> geometry(WindowId window) {
  return on_sway() ? sway::geometry(window) : x11::geometry(window);
}

std::optional<Geometry> screen() { return on_sway() ? sway::screen() : x11::screen(); }

void resize(WindowId window, int width, int height) {
  on_sway() ? sway::resize(window, width, height) : x11::resize(window, width, height);
}

void activate(WindowId window) {
  if (on_sway()) return sway::focus(window);
  // --sync makes xdotool wait until the window is active, so that keys sent next reach it.
  run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
}

void close(WindowId window) { on_sway() ? sway::close(window) : x11::close(window); }

void key(const std::string& name) { on_sway() ? sway::key(name) : x11::key(name); }

std::optional<std::string> why_no_pointer() {
  if (!on_sway()) return std::nullopt;
  return "sway's headless seat has no pointer device, and its cursor commands move no pointer a window hears "
         "of";
}

void move_pointer(int x, int y) {
  if (on_sway()) return sway::move_pointer(x, y);
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
}

void click(int x, int y) { on_sway() ? sway::click(x, y) : x11::click(x, y); }

void right_click(int x, int y) { on_sway() ? sway::click(x, y, "button3") : x11::right_click(x, y); }

void double_click(int x, int y) {
  // Nothing happens on sway, so a test has to ask why_no_pointer() first.
  if (!on_sway()) x11::double_click(x, y);
}

std::string application_id(WindowId window) {
  return on_sway() ? sway::app_id(window) : x11::property(window, "WM_CLASS");
}

std::string title(WindowId window) {
  if (on_sway()) return sway::title(window);
  std::string name = x11::property(window, "_NET_WM_NAME");
  // xprop prints a text property in double quotes, and only that outer pair is taken off. The
  // check of the size keeps a lone quote from counting as both ends.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

std::optional<std::string> why_not(Hiding how) {
  // An X client under Xwayland hears nothing of it: sway sets no state on
  // an X window it no longer shows, and Xwayland draws every window off
  // screen, so nothing tells what covers it.
  if (kind() == Kind::xwayland && how != Hiding::fully_covered) {
    return "an X window is told nothing when sway stops showing it";
  }
  return std::nullopt;
}

void hide(WindowId window, Hiding how, WindowId cover) {
  switch (how) {
    case Hiding::minimised:
      if (on_sway()) return sway::to_scratchpad(window);
      run({"xdotool", "windowminimize", "--sync", std::to_string(window)});
      return;
    case Hiding::on_another_workspace:
      if (on_sway()) return sway::to_other_workspace(window);
      // The second workspace must exist before a window can go there. wmctrl counts them from 0,
      // so "-t 1" is the second and "-t 0" in bring_back() the first.
      run({"wmctrl", "-n", "2"});
      run({"wmctrl", "-i", "-r", hex(window), "-t", "1"});
      return;
    case Hiding::fully_covered:
      // `cover` is used in this case alone; the other two ways ignore it.
      if (on_sway()) return sway::make_full_screen(cover);
      run({"wmctrl", "-i", "-r", hex(cover), "-b", "add,fullscreen"});
      activate(cover);
      return;
  }
}

void bring_back(WindowId window, Hiding how, WindowId cover) {
  switch (how) {
    case Hiding::minimised:
      if (on_sway()) return sway::back_from_scratchpad(window);
      // On X11 the activate() after the switch is what restores a minimised window.
      break;
    case Hiding::on_another_workspace:
      if (on_sway()) return sway::back_from_other_workspace(window);
      run({"wmctrl", "-i", "-r", hex(window), "-t", "0"});
      break;
    case Hiding::fully_covered:
      // This closes the covering window for good, so covering again takes a new one.
      close(cover);
      break;
  }
  activate(window);
}

bool screenshot(const std::filesystem::path& png) {
  return on_sway() ? sway::screenshot(png) : x11::screenshot(png);
}

bool screenshot_once_painted(const std::filesystem::path& png, const Geometry& area,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // ImageMagick's form for an area, width x height + x + y: 200 by 100 pixels at (10, 20) is
  // "200x100+10+20".
  const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                           std::to_string(area.x) + "+" + std::to_string(area.y);
  while (std::chrono::steady_clock::now() < deadline) {
    // A screenshot that fails ends the wait at once; only a picture of the wrong brightness is
    // tried again.
    if (!screenshot(png)) return false;
    const std::string mean =
        run({"convert", png.string(), "-crop", crop, "-format", "%[fx:mean]", "info:"}).out;
    // Neither the light background of an empty window nor the black of one
    // not yet drawn; both pages the tests show are dark.
    const double level = mean.empty() ? 1.0 : std::stod(mean);
    // The mean runs from 0 for black to 1 for white. No output from convert counted as 1.0 above,
    // so it leads to another try.
    if (level > 0.02 && level < 0.6) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

std::string pixel(const std::filesystem::path& png, int x, int y) {
  const std::string at = "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]";
  return run({"convert", png.string(), "-format", at, "info:"}).out;
}

std::vector<Rgb> pixels(const std::filesystem::path& png, const Geometry& area) {
  const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                           std::to_string(area.x) + "+" + std::to_string(area.y);
  // +repage drops the offset that the crop leaves behind, and "rgb:-" writes bare bytes to
  // standard output, three for each pixel at a depth of 8, with no header.
  const std::string raw =
      run({"convert", png.string(), "-crop", crop, "+repage", "-depth", "8", "rgb:-"}).out;
  std::vector<Rgb> out;
  // Testing i + 2 leaves out an incomplete pixel at the end, and empty output gives an empty list.
  for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
    // char may be signed, so a byte of 0xff would become -1 in an int without the cast.
    out.push_back(Rgb{static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                      static_cast<unsigned char>(raw[i + 2])});
  }
  return out;
}

double contrast(const Rgb& a, const Rgb& b) {
  const auto luminance = [](const Rgb& c) {
    // Undoes the sRGB curve, since luminance adds up light and not stored values. Very dark
    // values, up to 10 of 255, fall on the straight part.
    const auto linear = [](int v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. White on black
  // gives 1.05 / 0.05 = 21, and two equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace glowbeat::testing::desktop
