/*
 * Drives and inspects a sway desktop by running command-line tools as child processes. Questions
 * go through swaymsg and jq and come back as text, which is parsed; where nothing matches, the
 * text is empty and the caller gets nullopt or an empty string. Actions on windows, keys and the
 * pointer drop the tool's exit status, so a test that depends on their effect has to look for it
 * itself.
 */
#include "tests/app/sway_desktop.h"

#include <sstream>
#include <thread>
#include <vector>

#include "tests/app/child_process.h"

namespace glowbeat::testing::sway {
namespace {

// What jq's `filter` makes of sway's window tree.
std::string from_tree(const std::string& filter) {
  // The filter is handed over as the script's $0 and not pasted into it, so the shell leaves the
  // quotes and dollar signs within it alone.
  return run({"sh", "-c", "swaymsg -r -t get_tree | jq -r \"$0\"", filter}).out;
}

// The tree's node for `window`, as jq's `fields` print it.
std::string node(WindowId window, const std::string& fields) {
  // `..` visits every value in the tree at any depth, so a window is found however deeply its
  // containers are nested.
  std::string out = from_tree(".. | objects | select(.id? == " + std::to_string(window) + ") | " + fields);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void command(WindowId window, const std::string& what) {
  run({"swaymsg", "[con_id=" + std::to_string(window) + "] " + what});
}

}  // namespace

std::optional<WindowId> find_window(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Asks about every 100 ms, as a process has no window at first. A timeout of zero gives nullopt
  // without asking.
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream found(from_tree(".. | objects | select(.pid? == " + std::to_string(pid) +
                                       " and (.type == \"con\" or .type == \"floating_con\")) | .id"));
    WindowId window = 0;
    // Reading fails on empty output, which means no window yet. Of several windows the first in
    // the tree is taken.
    if (found >> window) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::optional<Geometry> geometry(WindowId window) {
  std::istringstream out(node(window, "\"\\(.rect.x) \\(.rect.y) \\(.rect.width) \\(.rect.height)\""));
  Geometry area;
  if (!(out >> area.x >> area.y >> area.width >> area.height)) return std::nullopt;
  return area;
}

std::optional<Geometry> screen() {
  std::istringstream out(
      run({"sh", "-c", "swaymsg -r -t get_outputs | jq -r '.[0].rect | \"\\(.width) \\(.height)\"'"}).out);
  Geometry area;
  if (!(out >> area.width >> area.height)) return std::nullopt;
  return area;
}

// jq's // takes the second value when the first is null, as it is for an Xwayland window.
std::string app_id(WindowId window) { return node(window, ".app_id // .window_properties.class"); }

std::string title(WindowId window) { return node(window, ".name"); }

void resize(WindowId window, int width, int height) {
  command(window, "resize set " + std::to_string(width) + " " + std::to_string(height));
}

void focus(WindowId window) { command(window, "focus"); }

void close(WindowId window) { command(window, "kill"); }

void make_full_screen(WindowId window) { command(window, "fullscreen enable"); }

void to_other_workspace(WindowId window) { command(window, "move container to workspace number 2"); }

void back_from_other_workspace(WindowId window) {
  command(window, "move container to workspace number 1");
  focus(window);
}

void to_scratchpad(WindowId window) { command(window, "move scratchpad"); }

void back_from_scratchpad(WindowId window) {
  command(window, "scratchpad show");
  focus(window);
}

void key(const std::string& name) {
  // "ctrl+q": the modifiers held down around the last key.
  std::vector<std::string> parts;
  // "ctrl+q" splits into ctrl and q and becomes: wtype -s 150 -M ctrl -k q -m ctrl. The last part
  // is the key, so the name must not be empty.
  std::istringstream in(name);
  for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
  // A moment first: a new virtual keyboard's first key would reach the
  // window before the window has its key map, and be lost.
  std::vector<std::string> argv = {"wtype", "-s", "150"};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) argv.insert(argv.end(), {"-M", parts[i]});
  argv.insert(argv.end(), {"-k", parts.back()});
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) argv.insert(argv.end(), {"-m", parts[i]});
  run(argv);
}

void move_pointer(int x, int y) {
  run({"swaymsg", "seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y)});
}

void click(int x, int y, const std::string& button) {
  // Press and release act wherever the pointer is, so it has to be moved first.
  move_pointer(x, y);
  run({"swaymsg", "seat seat0 cursor press " + button});
  run({"swaymsg", "seat seat0 cursor release " + button});
}

bool screenshot(const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  return run({"grim", png.string()}).status == 0;
}

}  // namespace glowbeat::testing::sway
