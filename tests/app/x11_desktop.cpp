/*
 * Drives and inspects the X desktop by running command-line tools through run() and parsing the
 * text they print. No state is kept here between calls: a caller gets an id from find_window and
 * passes it to the functions that act on one window. Queries report failure as an empty optional
 * or string, judged from the text alone, while screenshot goes by the exit status. The input and
 * window actions discard the result, so their effect has to be observed by a later query.
 */
#include "tests/app/x11_desktop.h"

#include <algorithm>
#include <cctype>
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
  // A match without a blank and a number after it is passed over, and the search resumes one
  // character further on.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    if (i >= text.size() || !std::isspace(static_cast<unsigned char>(text[i]))) continue;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Keeps a minus sign in the number, as for a window partly off the screen's left edge; a lone
    // "-" has no digits and is rejected below.
    std::size_t end = i + (i < text.size() && text[i] == '-' ? 1 : 0);
    const std::size_t digits = end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > digits) return std::stoi(text.substr(i, end - i));
  }
  return std::nullopt;
}

}  // namespace

std::optional<WindowId> find_window(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked only before each search, so a zero timeout never searches and a slow
  // search can overrun.
  while (std::chrono::steady_clock::now() < deadline) {
    const RunResult found = run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::istringstream lines(found.out);
    WindowId window = 0;
    // Takes the first id printed; with no output the extraction fails and polling goes on.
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
  // For "minimum size: 520 by 460" and a newline, end - at is 24, less the key's 14 leaves the 10
  // characters "520 by 460".
  return hints.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

void resize(WindowId window, int width, int height) {
  run({"xdotool", "windowsize", hex(window), std::to_string(width), std::to_string(height)});
}

void click(int x, int y) {
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

// With -i, wmctrl takes the argument as a window id, not a title.
void close(WindowId window) { run({"wmctrl", "-i", "-c", hex(window)}); }

bool screenshot(const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  return run({"import", "-window", "root", png.string()}).status == 0;
}

std::string property(WindowId window, const std::string& name, const std::string& format) {
  std::vector<std::string> argv = {"xprop", "-id", hex(window), "-notype"};
  // xprop applies a format to the property named after it, so it must come first.
  if (!format.empty()) argv.push_back(format);
  argv.push_back(name);
  std::string out = run(argv).out;
  const auto at = out.find(" = ");
  // An unset property prints "NAME:  not found.", which has no " = " and so yields empty.
  if (out.rfind(name, 0) != 0 || at == std::string::npos) return {};
  out = out.substr(at + 3);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void key(const std::string& name) { run({"xdotool", "key", name}); }

void right_click(int x, int y) {
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "3"});
}

void double_click(int x, int y) {
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay",
       "80", "1"});
}

}  // namespace glowbeat::testing::x11
