#include "app/gtk/x11_placement.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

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

}  // namespace

void centre_before_mapping(GtkWindow* window, int width, int height) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  auto monitor = monitor_for(display, surface);
  if (!monitor) return;

  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor.get(), &area);
  const int scale = gdk_surface_get_scale_factor(surface);
  const int x = (area.x + (area.width - width) / 2) * scale;
  const int y = (area.y + (area.height - height) / 2) * scale;

  Display* xdisplay = xdisplay_of(display);
  const ::Window xid = xid_of(surface);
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

}  // namespace glowbeat
