/*
 * Drives and inspects windows on an X11 desktop by running command-line tools through run() and
 * parsing the text or bytes they print. A test gets a window id from find_window, then passes it
 * to the functions that measure, resize, query or close that window. Clicks, screenshots and pixel
 * reads work in whole-screen coordinates instead, which is also what geometry returns, so its
 * result can be used to aim them. Nothing is kept between calls except the PNG files, which
 * screenshot must write before pixel or pixels can read them.
 */
#include "tests/app/x11_desktop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <thread>

#include "tests/app/child_process.h"

namespace glowbeat::testing::x11 {
namespace {

std::string hex(WindowId window) {
  std::ostringstream out;
  out << "0x" << std::hex << window;
  return out.str();
}

// The integer after "NAME:" and blanks, as xwininfo prints it.
std::optional<int> field(const std::string& text, const std::string& name) {
  const std::string key = name + ":";
  // A match without a blank and a number after it is skipped and the search goes on, so the name
  // may also turn up earlier in the text.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    if (i >= text.size() || !std::isspace(static_cast<unsigned char>(text[i]))) continue;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // A minus sign is accepted because a window partly off the left or top edge has negative
    // coordinates. Requiring a digit after it keeps a lone "-" away from std::stoi, which would
    // throw.
    std::size_t end = i + (i < text.size() && text[i] == '-' ? 1 : 0);
    const std::size_t digits = end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > digits) return std::stoi(text.substr(i, end - i));
  }
  return std::nullopt;
}

}  // namespace

// Polls until the process shows a visible window, and takes the first id if several are listed. A
// zero timeout returns nullopt without searching.
std::optional<WindowId> find_window(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const RunResult found = run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::istringstream lines(found.out);
    WindowId window = 0;
    if (lines >> window) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::optional<Geometry> geometry(WindowId window) {
  const std::string info = run({"xwininfo", "-id", hex(window)}).out;
  const auto x = field(info, "Absolute upper-left X");
  const auto y = field(info, "Absolute upper-left Y");
  const auto width = field(info, "Width");
  const auto height = field(info, "Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

std::optional<Geometry> screen() {
  std::istringstream out(run({"xdotool", "getdisplaygeometry"}).out);
  Geometry area;
  if (!(out >> area.width >> area.height)) return std::nullopt;
  return area;
}

std::string minimum_size_hint(WindowId window) {
  const std::string hints = run({"xprop", "-id", hex(window), "WM_NORMAL_HINTS"}).out;
  // "program specified minimum size: 520 by 460"
  const std::string key = "minimum size: ";
  const auto at = hints.find(key);
  if (at == std::string::npos) return {};
  const auto end = hints.find('\n', at);
  // Keeps only the rest of that line, so the example above yields "520 by 460".
  return hints.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The exit status is dropped, so a caller has to read geometry again to learn the size the window
// really got.
void resize(WindowId window, int width, int height) {
  run({"xdotool", "windowsize", hex(window), std::to_string(width), std::to_string(height)});
}

void click(int x, int y) {
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

// -i makes wmctrl read the argument as a window id, not a title. -c only requests the close, so
// the window may still exist on return.
void close(WindowId window) { run({"wmctrl", "-i", "-c", hex(window)}); }

bool screenshot(const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  return run({"import", "-window", "root", png.string()}).status == 0;
}

// Retakes the picture until the mean brightness of the area looks painted. On timeout the last
// picture stays at png.
bool screenshot_once_painted(const std::filesystem::path& png, const Geometry& area,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                           std::to_string(area.x) + "+" + std::to_string(area.y);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!screenshot(png)) return false;
    const std::string mean =
        run({"convert", png.string(), "-crop", crop, "-format", "%[fx:mean]", "info:"}).out;
    // Neither the light background of an empty window nor the black of one
    // not yet drawn; both pages the tests show are dark.
    const double level = mean.empty() ? 1.0 : std::stod(mean);
    // The mean runs from 0 for black to 1 for white. Empty output counted as 1.0 above, so it
    // leads to another try.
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
  // rgb:- writes headerless bytes, three per pixel at depth 8, row by row.
  const std::string raw =
      run({"convert", png.string(), "-crop", crop, "+repage", "-depth", "8", "rgb:-"}).out;
  std::vector<Rgb> out;
  // Writing the bound as i + 2 copes with empty output and drops an incomplete last pixel: 7 bytes
  // give 2 pixels.
  for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
    out.push_back(Rgb{static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                      static_cast<unsigned char>(raw[i + 2])});
  }
  return out;
}

// WCAG contrast ratio. Argument order does not matter: black and white give 1.05 / 0.05 = 21,
// equal colours give 1.
double contrast(const Rgb& a, const Rgb& b) {
  const auto luminance = [](const Rgb& c) {
    const auto linear = [](int v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string property(WindowId window, const std::string& name, const std::string& format) {
  std::vector<std::string> argv = {"xprop", "-id", hex(window), "-notype"};
  // xprop expects a format directly before the property name it applies to.
  if (!format.empty()) argv.push_back(format);
  argv.push_back(name);
  std::string out = run(argv).out;
  const auto at = out.find(" = ");
  // A property that is not set prints no " = ", so it comes back as an empty string.
  if (out.rfind(name, 0) != 0 || at == std::string::npos) return {};
  out = out.substr(at + 3);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// No window is named, so the key goes to whichever one has the focus.
void key(const std::string& name) { run({"xdotool", "key", name}); }

void right_click(int x, int y) {
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "3"});
}

}  // namespace glowbeat::testing::x11
