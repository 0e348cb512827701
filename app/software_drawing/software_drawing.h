#pragma once

#include <webkit/webkit.h>

#include <memory>

namespace glowbeat {

class X11UploadPool;

// Everything the window does only because it draws in software, behind the
// one call the shell makes. Two kinds of work, each with what needs it and
// what shows when it can go:
//
// 1. On a display whose OpenGL runs on the CPU (Mesa's llvmpipe, softpipe,
//    swrast or lavapipe) or that has none, GTK draws with Cairo and WebKit
//    without accelerated compositing, on any GTK 4 and WebKitGTK 6.0 and on
//    any display. GTK's GL renderer on llvmpipe cost 2.64 cores at full
//    screen and WebKit's compositing stalled the page at 2 frames a second
//    (GTK 4.8.3, WebKitGTK 2.50). It can go once bench/app/drawing-cost,
//    run with GSK_RENDERER=gl, shows GL on a CPU rasterizer costing no more
//    than Cairo.
//
// 2. Only where GTK 4.8's Cairo renderer draws on X11 (Debian 12: GTK 4.8.3,
//    WebKitGTK 2.50, cairo 1.16.0): the window hands GTK only the tiles of
//    the page's picture that changed (changed_tiles_view.h), holds a piece of
//    cairo's shared-memory pool for X uploads (x11_upload_pool.h), and the
//    heap keeps freed frame buffers (frame_buffers.h). bench/app/drawing-cost
//    measured them to pay there and to cost with GTK 4.18 on X11 (Debian 13:
//    GTK 4.18.6, WebKitGTK 2.52, cairo 1.18.4) and on Wayland, 0.3 to 1.5
//    ms a frame in the window. They go when no supported release has GTK
//    4.8, or sooner if bench/app/drawing-cost run with
//    GLOWBEAT_SOFTWARE_DRAWING=off shows as little CPU a drawn frame as
//    with =on, which forces them on or off (render_choice.h).
//
// With a GPU none of it runs, and WebKit's and GTK's defaults stay.
class SoftwareDrawing {
 public:
  // Decides from `display`'s OpenGL, whether it is an X server's and the
  // GTK version the program runs with, and sets up whatever that calls for.
  // Call it once, before any window of `display` is realized, with the web
  // view that shows the page, before it loads anything.
  static std::unique_ptr<SoftwareDrawing> set_up(GdkDisplay* display, WebKitWebView* view);
  ~SoftwareDrawing();
  SoftwareDrawing(const SoftwareDrawing&) = delete;
  SoftwareDrawing& operator=(const SoftwareDrawing&) = delete;

  // What the window shows in the web view's place: the view itself, or a
  // view of its changed tiles around it. Keep this object as long as the
  // window.
  GtkWidget* shown() const { return shown_; }

 private:
  explicit SoftwareDrawing(GtkWidget* shown);

  GtkWidget* shown_;                           // the window's once it holds it
  std::unique_ptr<X11UploadPool> upload_pool;  // only where it pays
};

}  // namespace glowbeat
