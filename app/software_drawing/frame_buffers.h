#pragma once

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"

namespace glowbeat {

// Drawn in software, every painted frame passes through buffers the size of
// the window. This keeps the memory of freed ones in the process for the
// next frame instead of giving it back to the kernel each time; once the
// window that `shown` lies in has become smaller (it left full screen, say)
// and stayed so for a moment, the freed memory of the larger frames goes
// back. Make it once, before the window shows.
class KeptFrameBuffers {
 public:
  explicit KeptFrameBuffers(GtkWidget* shown);
  ~KeptFrameBuffers();
  KeptFrameBuffers(const KeptFrameBuffers&) = delete;
  KeptFrameBuffers& operator=(const KeptFrameBuffers&) = delete;

 private:
  static void on_realize(GtkWidget* shown, gpointer self) noexcept;
  static void on_unrealize(GtkWidget* shown, gpointer self) noexcept;
  static void on_layout(GdkSurface* surface, int width, int height, gpointer self) noexcept;
  static void on_trim_due(gpointer self) noexcept;

  GObjectPtr<GtkWidget> shown;
  long area = 0;          // of the window, in pixels, at its last layout
  guint trim_source = 0;  // the pending give-back, if any
  SignalConnection realize_connection;
  SignalConnection unrealize_connection;
  SignalConnection layout_connection;
};

}  // namespace glowbeat
