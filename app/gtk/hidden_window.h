#pragma once

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"
#include "app/gtk/x11_visibility.h"

namespace glowbeat {

// Keeps the page from drawing while its window cannot be seen: minimised,
// on another workspace or fully covered. WebKit stops the page's animation
// frames and painting only while the web view is unmapped or its window is
// minimised (or, where WebKit was built with GTK 4.12 or later, suspended);
// a window manager that takes the window off the screen, an X window
// covered by others and a Wayland compositor that stops showing the window
// tell WebKit none of that. So while any of them holds, the page is taken
// out of the window (unmapped, keeping its place) and put back once the
// window is seen again:
// - the window's surface is unmapped (an X window manager's other
//   workspace);
// - its X window is fully covered (X's visibility events, app/gtk/x11_visibility.h);
// - the toolkit's frame clock, asked for a frame cycle, has run none for a while:
//   a compositor sends a window no frame callbacks while it shows it nowhere
//   (sway on another workspace, in its scratchpad or under a full-screen
//   window; any compositor that has no "suspended" state to send).
class HiddenWindow {
 public:
  HiddenWindow(GtkWindow* window, GtkWidget* page);
  ~HiddenWindow();
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

 private:
  static void on_realize(GtkWidget* window, gpointer self) noexcept;
  static void on_unrealize(GtkWidget* window, gpointer self) noexcept;
  static void on_mapped(GObject* surface, GParamSpec*, gpointer self) noexcept;
  static void on_frame(GdkFrameClock* clock, gpointer self) noexcept;
  static gboolean on_probe(gpointer self) noexcept;
  void update();

  GtkWindow* window;
  GtkWidget* page;
  GdkSurface* surface = nullptr;  // the window's while it is realized
  GdkFrameClock* clock = nullptr;
  SignalConnection realize_connection;
  SignalConnection unrealize_connection;
  SignalConnection mapped_connection;
  SignalConnection frame_connection;
  X11Visibility x11_visibility;
  guint probe_source = 0;
  int probes_without_frame = 0;
  bool surface_unmapped = false;
  bool covered = false;
  bool stalled = false;
  bool page_taken_out = false;
};

}  // namespace glowbeat
