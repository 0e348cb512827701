// Preloaded into the window's process by the sound-to-screen benchmark:
// stamps, on the steady clock in ms, when WebKit asks GTK to draw the web
// view (its picture has come from the page's process), when GTK's frame
// takes the window's picture (the changed tiles' snapshot of the view), and
// when cairo has sent a drawn frame to the X server, one line each to the
// file GLOWBEAT_PAINT_TRACE names: "PID WHAT MS". Nothing else changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int trace_fd() {
  static int fd = [] {
    const char* path = getenv("GLOWBEAT_PAINT_TRACE");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  return fd;
}
void stamp(const char* what) {
  const int fd = trace_fd();
  if (fd < 0) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  char line[128];
  const int n = snprintf(line, sizeof line, "%d %s %.3f\n", getpid(), what, t.tv_sec * 1e3 + t.tv_nsec / 1e6);
  if (write(fd, line, n) < 0) {
  }
}
// The program loads GTK with its window's module, out of the global scope
// that RTLD_NEXT searches: the real function is looked up in its library.
template <typename F>
F next(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  return reinterpret_cast<F>(dlsym(handle != nullptr ? handle : RTLD_NEXT, name));
}
}  // namespace

extern "C" {
void gtk_widget_queue_draw(GtkWidget* widget) {
  static auto real = next<void (*)(GtkWidget*)>("libgtk-4.so.1", "gtk_widget_queue_draw");
  if (widget && strcmp(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") == 0) stamp("queue_draw");
  real(widget);
}
void gtk_widget_snapshot_child(GtkWidget* widget, GtkWidget* child, GtkSnapshot* snapshot) {
  static auto real =
      next<void (*)(GtkWidget*, GtkWidget*, GtkSnapshot*)>("libgtk-4.so.1", "gtk_widget_snapshot_child");
  stamp("snapshot");
  real(widget, child, snapshot);
}
xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t g, uint16_t tw,
                                    uint16_t th, uint16_t sx, uint16_t sy, uint16_t sw, uint16_t sh,
                                    int16_t dx, int16_t dy, uint8_t depth, uint8_t format, uint8_t send_event,
                                    xcb_shm_seg_t shmseg, uint32_t offset) {
  static auto real = next<decltype(&xcb_shm_put_image)>("libxcb-shm.so.0", "xcb_shm_put_image");
  stamp("shm_put");
  return real(c, d, g, tw, th, sx, sy, sw, sh, dx, dy, depth, format, send_event, shmseg, offset);
}
xcb_void_cookie_t xcb_put_image(xcb_connection_t* c, uint8_t format, xcb_drawable_t d, xcb_gcontext_t g,
                                uint16_t w, uint16_t h, int16_t x, int16_t y, uint8_t lp, uint8_t depth,
                                uint32_t len, const uint8_t* data) {
  static auto real = next<decltype(&xcb_put_image)>("libxcb.so.1", "xcb_put_image");
  stamp("put");
  return real(c, format, d, g, w, h, x, y, lp, depth, len, data);
}
void cairo_surface_flush(cairo_surface_t* s) {
  static auto real = next<void (*)(cairo_surface_t*)>("libcairo.so.2", "cairo_surface_flush");
  if (cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_XLIB) stamp("flush");
  real(s);
  if (cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_XLIB) stamp("flushed");
}
}
