/*
 * Times screen changes on a thread of its own and hands them over in batches. The constructor
 * starts the thread only if the display and its Damage extension are there; otherwise it leaves a
 * reason and take() returns nothing.
 */
#include "bench/app/screen_updates.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>

namespace glowbeat::bench {
namespace {

constexpr double kSameUpdateMs = 4.0;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ScreenUpdates::ScreenUpdates() {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    problem = "no X display";
    return;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XDamageQueryExtension(x, &event_base, &error_base)) {
    problem = "the X server has no Damage extension";
    XCloseDisplay(x);
    return;
  }
  // Set before the thread starts, because watch() reads it.
  display = x;
  watcher = std::thread([this] { watch(); });
}

ScreenUpdates::~ScreenUpdates() {
  stopping = true;
  // watch() uses the display until it returns, so the join comes before the close.
  if (watcher.joinable()) watcher.join();
  if (display != nullptr) XCloseDisplay(static_cast<Display*>(display));
}

std::vector<double> ScreenUpdates::take() {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<double> out;
  out.swap(updates);
  return out;
}

void ScreenUpdates::watch() {
  auto* x = static_cast<Display*>(display);
  int event_base = 0;
  int error_base = 0;
  XDamageQueryExtension(x, &event_base, &error_base);
  // Non-empty reports: one event each time the accumulated damage stops
  // being empty, which the subtraction below empties again.
  const Damage damage = XDamageCreate(x, DefaultRootWindow(x), XDamageReportNonEmpty);
  XFlush(x);
  pollfd fd{.fd = ConnectionNumber(x), .events = POLLIN, .revents = 0};
  while (!stopping) {
    if (XPending(x) == 0) {
      // The 50 ms limit lets the loop notice stopping while the screen is still.
      poll(&fd, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(x, &event);
    if (event.type != event_base + XDamageNotify) continue;
    const double at = now_ms();
    XDamageSubtract(x, damage, None, None);
    XFlush(x);
    std::lock_guard<std::mutex> guard(lock);
    // Measured from the last change, counted or not: changes at 100, 103, 106 and 112 ms give
    // updates at 100 and 112.
    if (at - last_change >= kSameUpdateMs) updates.push_back(at);
    last_change = at;
  }
  XDamageDestroy(x, damage);
}

}  // namespace glowbeat::bench
