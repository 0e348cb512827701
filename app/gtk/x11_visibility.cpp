/*
 * Keeps track of whether one X window is hidden behind others and calls back when that answer
 * flips. Watching opens a second X connection and listens there for structure changes under the
 * root window; their arrival schedules one idle check, however many come together. The check finds
 * the window's frame, joins the areas of the windows above it and compares the result with the
 * last answer. Stopping drops both sources, the connection and that answer.
 */
#include "app/gtk/x11_visibility.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>

#include <memory>
#include <utility>

namespace glowbeat {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};
// Xlib's Region is itself a pointer to _XRegion, so unique_ptr is given the struct.
struct RegionDeleter {
  void operator()(_XRegion* region) const noexcept { XDestroyRegion(region); }
};

}  // namespace

void X11Visibility::CloseDisplay::operator()(void* display) const noexcept {
  XCloseDisplay(static_cast<Display*>(display));
}

void X11Visibility::watch(GdkSurface* surface, std::function<void(bool)> on_change) {
  stop();
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  // GTK 4.18 deprecates its X backend's accessors, with no other way to the
  // X window while that backend exists.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  window = gdk_x11_surface_get_xid(surface);
  G_GNUC_END_IGNORE_DEPRECATIONS
  xdisplay.reset(XOpenDisplay(gdk_display_get_name(gdk_surface_get_display(surface))));
  auto* x = static_cast<Display*>(xdisplay.get());
  if (x == nullptr) return;
  root = DefaultRootWindow(x);
  changed = std::move(on_change);
  // Every window mapped, unmapped, moved, restacked or reparented on the
  // screen, the window manager's frame around this one included.
  XSelectInput(x, root, SubstructureNotifyMask);
  XFlush(x);
  events_source = g_unix_fd_add(ConnectionNumber(x), G_IO_IN, &X11Visibility::on_events, this);
  // A first look without waiting for an event. As covered starts false, a window that is not
  // covered brings no first call.
  idle_source = g_idle_add(&X11Visibility::on_idle, this);
}

void X11Visibility::stop() {
  // The sources go before the connection, since their callbacks use it.
  if (events_source != 0) g_source_remove(events_source);
  if (idle_source != 0) g_source_remove(idle_source);
  events_source = 0;
  idle_source = 0;
  xdisplay.reset();
  window = 0;
  covered = false;
}

bool X11Visibility::fully_covered() const {
  auto* x = static_cast<Display*>(xdisplay.get());
  // The window's top-level ancestor: the window manager's frame, if any.
  ::Window top = window;
  // Climbs until the parent is the root: a window inside a frame takes two passes and leaves top
  // at the frame.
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
  // With A, top, B, C in the list, A is passed over, top sets found, and only B and C add their
  // areas.
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!found) {
      found = list[i] == top;
      if (found && XGetWindowAttributes(x, top, &ours) == 0) return false;
      continue;
    }
    if (XGetWindowAttributes(x, list[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
    XRectangle area{static_cast<short>(attributes.x), static_cast<short>(attributes.y),
                    static_cast<unsigned short>(attributes.width + 2 * attributes.border_width),
                    static_cast<unsigned short>(attributes.height + 2 * attributes.border_width)};
    XUnionRectWithRegion(&area, above.get(), above.get());
  }
  if (!found || ours.map_state != IsViewable) return false;
  // Several windows may cover it jointly: two halves side by side give RectangleIn, while a gap
  // gives RectanglePart and counts as uncovered.
  return XRectInRegion(above.get(), ours.x, ours.y, static_cast<unsigned>(ours.width + 2 * ours.border_width),
                       static_cast<unsigned>(ours.height + 2 * ours.border_width)) == RectangleIn;
}

gboolean X11Visibility::on_events(gint, GIOCondition, gpointer data) noexcept {
  auto* self = static_cast<X11Visibility*>(data);
  auto* x = static_cast<Display*>(self->xdisplay.get());
  // What the events say is not used, only that something changed.
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
  }
  // A burst of changes (a window dragged across) is looked at once.
  if (self->idle_source == 0) self->idle_source = g_idle_add(&X11Visibility::on_idle, self);
  return G_SOURCE_CONTINUE;
}

gboolean X11Visibility::on_idle(gpointer data) noexcept {
  auto* self = static_cast<X11Visibility*>(data);
  // Cleared first, as this source ends on return: stop() must not remove it again, and later
  // events can queue another.
  self->idle_source = 0;
  const bool now = self->fully_covered();
  if (now != self->covered) {
    self->covered = now;
    self->changed(now);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace glowbeat
