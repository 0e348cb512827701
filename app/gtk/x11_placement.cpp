#include "app/gtk/x11_placement.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <memory>

#include "app/gobject_ptr.h"

namespace glowbeat {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};

// The monitor the window will open on; the first one while GDK cannot tell.
GObjectPtr<GdkMonitor> monitor_for(GdkDisplay* display, GdkSurface* surface) {
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface)) {
    return GObjectPtr<GdkMonitor>(static_cast<GdkMonitor*>(g_object_ref(monitor)));
  }
  return GObjectPtr<GdkMonitor>(
      static_cast<GdkMonitor*>(g_list_model_get_item(gdk_display_get_monitors(display), 0)));
}

// GTK 4.18 deprecates the calls that give an X11 surface's display
// connection and window, with no replacement: GTK 4 is to have no X11 API of
// its own. Placing the window needs both, so they stay, silenced here only,
// on the path that runs on X11 alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Display* xdisplay_of(GdkDisplay* display) { return gdk_x11_display_get_xdisplay(display); }
::Window xid_of(GdkSurface* surface) { return gdk_x11_surface_get_xid(surface); }
#pragma GCC diagnostic pop

// Asks for the window's top left at `x`, `y` in X's own pixels: the hint a
// window manager reads before it maps the window, and the move for one that
// maps it where the window already is.
void request_position(Display* xdisplay, ::Window xid, int x, int y) {
  std::unique_ptr<XSizeHints, XFreeDeleter> hints(XAllocSizeHints());
  if (!hints) return;
  long supplied = 0;
  XGetWMNormalHints(xdisplay, xid, hints.get(), &supplied);
  hints->flags |= PPosition;
  hints->x = x;
  hints->y = y;
  XSetWMNormalHints(xdisplay, xid, hints.get());
  XMoveWindow(xdisplay, xid, x, y);
}

GdkSurface* x11_surface_of(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return nullptr;
  return surface;
}

// How much of a `width` x `height` window at `x`, `y` must lie on a screen for
// it to open there: enough of its top to take hold of.
constexpr int kReachable = 64;

}  // namespace

void centre_before_mapping(GtkWindow* window, int width, int height) {
  GdkSurface* surface = x11_surface_of(window);
  if (surface == nullptr) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  auto monitor = monitor_for(display, surface);
  if (!monitor) return;

  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor.get(), &area);
  const int scale = gdk_surface_get_scale_factor(surface);
  const int x = (area.x + (area.width - width) / 2) * scale;
  const int y = (area.y + (area.height - height) / 2) * scale;
  request_position(xdisplay_of(display), xid_of(surface), x, y);
}

bool place_before_mapping(GtkWindow* window, int x, int y, int width, int height) {
  GdkSurface* surface = x11_surface_of(window);
  if (surface == nullptr) return false;
  GdkDisplay* display = gdk_surface_get_display(surface);
  // Where the screens are now: a place on a screen that has since gone
  // would open the window where nobody sees it.
  const GdkRectangle top{x, y, std::min(width, kReachable), std::min(height, kReachable)};
  bool on_a_screen = false;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors) && !on_a_screen; ++i) {
    GObjectPtr<GdkMonitor> monitor(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i)));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor.get(), &area);
    GdkRectangle shared{};
    on_a_screen = gdk_rectangle_intersect(&top, &area, &shared) && shared.width == top.width &&
                  shared.height == top.height;
  }
  if (!on_a_screen) return false;
  const int scale = gdk_surface_get_scale_factor(surface);
  request_position(xdisplay_of(display), xid_of(surface), x * scale, y * scale);
  return true;
}

std::optional<std::pair<int, int>> place_on_screen(GtkWindow* window) {
  GdkSurface* surface = x11_surface_of(window);
  if (surface == nullptr) return std::nullopt;
  Display* xdisplay = xdisplay_of(gdk_surface_get_display(surface));
  const ::Window xid = xid_of(surface);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(xdisplay, xid, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(xdisplay, xid, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
  const int scale = gdk_surface_get_scale_factor(surface);
  return std::pair{x / scale, y / scale};
}

}  // namespace glowbeat
