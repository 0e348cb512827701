#pragma once

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"
#include "app/gtk/x11_visibility.h"

namespace glowbeat {

// Keeps the page from drawing while its window cannot be seen: minimised,
// on another workspace or fully covered. WebKit stops the page's animation
// frames and painting only while the web view is unmapped or its window is
// minimised (or, where WebKit was built with GTK 4.12 or later, suspended);
// a window manager that takes the window off the screen and an X window
// covered by others tell WebKit none of that. So while any of these holds,
// the page is taken out of the window (unmapped, keeping its place) and put
// back once the window is seen again:
// - the window's surface is unmapped;
// - its X window is fully covered (x11_visibility.h);
// - on X11, the toolkit's frame clock, asked for an update phase, has run
//   none for half a second: it runs none while the window manager has the
//   window off the screen (openbox's other workspace), which GTK tells in no
//   other way. An update phase paints and commits nothing, so it waits on
//   no compositor's answer to a frame that showed nothing new, and a window
//   in view, idle or not, runs it at once.
// - the compositor says the window is suspended (GTK 4.12 or later, on a
//   compositor that sends the state).
// A Wayland compositor that sends no suspended state (sway up to 1.10 among
// them) leaves nothing to go by: its silence on frame callbacks is no sign,
// since it answers none for a commit with nothing new to show while the
// window is in view, so the page goes on drawing there while hidden rather
// than ever being taken out of a window that is seen.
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
  static void on_state(GObject* surface, GParamSpec*, gpointer self) noexcept;
  static void on_update(GdkFrameClock* clock, gpointer self) noexcept;
  static gboolean on_probe(gpointer self) noexcept;
  void update();

  GtkWindow* window;
  GtkWidget* page;
  GdkSurface* surface = nullptr;  // the window's while it is realized
  SignalConnection realize_connection;
  SignalConnection unrealize_connection;
  SignalConnection mapped_connection;
  SignalConnection state_connection;
  SignalConnection update_connection;
  GdkFrameClock* clock = nullptr;  // an X window's, while it is realized
  guint probe_source = 0;
  int probes_unanswered = 0;
  bool stalled = false;
  X11Visibility x11_visibility;
  bool surface_unmapped = false;
  bool suspended = false;
  bool covered = false;
  bool page_taken_out = false;
};

}  // namespace glowbeat
