#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <memory>

#include "app/gobject_ptr.h"

namespace glowbeat {

// Drawn with Cairo on X11, every frame GTK paints reaches the X server
// through a shared-memory segment that cairo takes from a pool of its own,
// and cairo destroys a pool as soon as nothing in it is in use. So each
// frame made a new segment, had the kernel clear it page by page in this
// process and in the server, and tore it down again: most of the native
// side's cost of a frame and much of the server's. This holds a piece of a
// pool large enough for a frame of the window, so the pool, its pages and
// the server's attachment stay from one frame to the next, for the window
// `content` lies in while it is realized; when the window becomes smaller
// (it left full screen) the larger pool goes. Only for a window GTK draws with
// Cairo on X11 (software_drawing.h installs it only there).
class X11UploadPool {
 public:
  explicit X11UploadPool(GtkWidget* content);
  X11UploadPool(const X11UploadPool&) = delete;
  X11UploadPool& operator=(const X11UploadPool&) = delete;

 private:
  struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
  };

  static void on_realize(GtkWidget* content, gpointer self) noexcept;
  static void on_unrealize(GtkWidget* content, gpointer self) noexcept;
  static void on_layout(GdkSurface* surface, int width, int height, gpointer self) noexcept;
  void hold_for(GdkSurface* surface, int width, int height);
  static std::unique_ptr<cairo_surface_t, SurfaceDeleter> piece_from_pool(cairo_surface_t* on_window,
                                                                          std::size_t piece);
  void let_go_of_larger_pool(cairo_surface_t* on_window, std::size_t piece);

  GObjectPtr<GtkWidget> content;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> held;
  std::size_t held_size = 0;
  SignalConnection realize_connection;
  SignalConnection unrealize_connection;
  SignalConnection layout_connection;
};

}  // namespace glowbeat
