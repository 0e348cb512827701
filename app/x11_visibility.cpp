/*
 * Tells a callback when other windows on an X11 screen come to hide the watched window completely,
 * and when they no longer do. Watching asks the root window for news of its children; a relevant
 * event queues one idle check, which compares the stacking order and geometry the server reports
 * with the last answer. The callback runs only from that idle check, and only when the answer has
 * changed.
 */
#include "app/x11_visibility.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

#include <memory>
#include <utility>

namespace glowbeat {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};
struct RegionDeleter {
  void operator()(_XRegion* region) const noexcept { XDestroyRegion(region); }
};

}  // namespace

void X11Visibility::watch(GdkSurface* surface, std::function<void(bool)> on_change) {
  stop();
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  auto* x = gdk_x11_display_get_xdisplay(display);
  xdisplay = x;
  window = gdk_x11_surface_get_xid(surface);
  root = DefaultRootWindow(x);
  changed = std::move(on_change);
  // Every window mapped, unmapped, moved or restacked on the screen, beside
  // what GDK already takes from the root window.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, root, &attributes) == 0) return;
  XSelectInput(x, root, attributes.your_event_mask | SubstructureNotifyMask);
  event_connection.connect(display, "xevent", G_CALLBACK(on_event), this);
}

// Resets the answer to uncovered without calling back, so a later watch first reports when the
// window becomes covered.
void X11Visibility::stop() {
  event_connection.disconnect();
  if (idle_source != 0) g_source_remove(idle_source);
  idle_source = 0;
  window = 0;
  covered = false;
}

bool X11Visibility::fully_covered() const {
  auto* x = static_cast<Display*>(xdisplay);
  // The window's top-level ancestor: the window manager's frame, if any.
  ::Window top = window;
  // Climbs until the parent is the root, because only the root's direct children appear in the
  // stacking list read next, with positions in the same coordinates.
  for (;;) {
    ::Window at_root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, top, &at_root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == at_root || parent == 0) break;
    top = parent;
  }
  ::Window at_root = 0, parent = 0;
  ::Window* list = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, root, &at_root, &parent, &list, &count) == 0) return false;
  const std::unique_ptr<::Window, XFreeDeleter> stacked(list);  // bottom first
  const std::unique_ptr<_XRegion, RegionDeleter> above(XCreateRegion());
  XWindowAttributes ours{};
  bool found = false;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // Windows listed before ours lie below it and cannot hide it; ours is skipped too, so it never
    // counts as its own cover.
    if (!found) {
      found = list[i] == top;
      if (found && XGetWindowAttributes(x, top, &ours) == 0) return false;
      continue;
    }
    if (XGetWindowAttributes(x, list[i], &attributes) == 0) continue;
    // Unmapped and input-only windows show nothing, so they hide nothing.
    if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
    XRectangle area{static_cast<short>(attributes.x), static_cast<short>(attributes.y),
                    static_cast<unsigned short>(attributes.width + 2 * attributes.border_width),
                    static_cast<unsigned short>(attributes.height + 2 * attributes.border_width)};
    XUnionRectWithRegion(&area, above.get(), above.get());
  }
  if (!found || ours.map_state != IsViewable) return false;
  // The union matters: two windows 400 wide, side by side over one 800 wide, cover it together
  // though neither does alone. A partial overlap gives RectanglePart and counts as uncovered.
  return XRectInRegion(above.get(), ours.x, ours.y, static_cast<unsigned>(ours.width + 2 * ours.border_width),
                       static_cast<unsigned>(ours.height + 2 * ours.border_width)) == RectangleIn;
}

gboolean X11Visibility::on_event(GdkDisplay*, gpointer event, gpointer data) noexcept {
  auto* self = static_cast<X11Visibility*>(data);
  const auto* x = static_cast<const XEvent*>(event);
  switch (x->type) {
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
    case ReparentNotify:
    case CirculateNotify:
      if (x->xany.window != self->root && x->xany.window != self->window) break;
      // A burst of changes (a window dragged across) is looked at once.
      if (self->idle_source == 0) self->idle_source = g_idle_add(&X11Visibility::on_idle, self);
      break;
    default:
      break;
  }
  return FALSE;  // GDK's to handle as ever
}

gboolean X11Visibility::on_idle(gpointer data) noexcept {
  auto* self = static_cast<X11Visibility*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared for the next event to queue
  // another and for stop() not to remove a finished one.
  self->idle_source = 0;
  const bool now = self->fully_covered();
  if (now != self->covered) {
    self->covered = now;
    self->changed(now);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace glowbeat
