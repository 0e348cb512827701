#pragma once

#include <webkit/webkit.h>

#include <memory>

namespace glowbeat {

class KeptFrameBuffers;
class X11UploadPool;

// Everything the window does only because it draws in software, behind the
// one call the shell makes. What needs each part, and what shows when it can
// go:
//
// 1. On a display whose OpenGL runs on the CPU (Mesa's llvmpipe, softpipe,
//    swrast or lavapipe) or that has none, GTK draws with Cairo and WebKit
//    without accelerated compositing, on any GTK 4 and WebKitGTK 6.0 and on
//    any display: GTK's GL renderer on llvmpipe cost 2.64 cores at full
//    screen, and WebKit's compositing stalled the page at 2 frames a second
//    (Debian 12: GTK 4.8.3, WebKitGTK 2.50, Mesa's llvmpipe). The heap keeps
//    freed frame buffers for the next frame (frame_buffers.h). This goes
//    once bench/app/drawing-cost, run with GSK_RENDERER=gl, shows GL on a
//    CPU rasterizer costing no more than Cairo.
//
// 2. On X11, while GTK draws with Cairo, the window holds a piece of cairo's
//    shared-memory pool for its uploads (x11_upload_pool.h): cairo 1.16
//    destroys a pool as soon as nothing in it is in use, and
//    bench/app/drawing-cost measured it to pay with GTK 4.8 (9.9 against
//    15.1 ms a drawn frame). It goes once cairo keeps its pool from frame to
//    frame, which the window test PaintingKeepsItsSharedMemoryFromFrameToFrame
//    shows by passing without it.
//
// 3. Only with GTK 4.8's Cairo renderer on X11 (Debian 12: GTK 4.8.3,
//    WebKitGTK 2.50, cairo 1.16.0), the window hands GTK only the tiles of
//    the page's picture that changed (changed_tiles_view.h), which
//    bench/app/drawing-cost measured to pay there. On Wayland they cost 0.3
//    to 1.5 ms a frame in the window; with GTK 4.18 on X11 (Debian 13: GTK
//    4.18.6, WebKitGTK 2.52, cairo 1.18.4) they cost as much in some runs
//    and saved up to 0.4 ms a frame at full screen in others, so for want
//    of a clear gain, and for the 20 MiB of pictures they keep, they stay
//    off there. GLOWBEAT_CHANGED_TILES=on or =off forces them on or off
//    (render_choice.h); they go when no supported release has GTK 4.8, or
//    sooner if bench/app/drawing-cost shows as little CPU a drawn frame
//    with =off as with =on.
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

  GtkWidget* shown_;  // the window's once it holds it
  std::unique_ptr<KeptFrameBuffers> frame_buffers;
  std::unique_ptr<X11UploadPool> upload_pool;
};

}  // namespace glowbeat
