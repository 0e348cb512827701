#pragma once

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"
#include "app/gtk/x11_visibility.h"

namespace glowbeat {

// Keeps the page from drawing while its window cannot be seen: minimised,
// on another workspace or fully covered. WebKit stops the page's animation
// frames and painting only while the web view is unmapped or its window is
// minimised (or, where WebKit was built with GTK 4.12 or later, suspended);
// its animation frames follow a clock of WebKit's own, not the toolkit's
// frame clock, so a window that the compositor or window manager stops
// showing, and an X window covered by others, tell WebKit none of that. So
// while any of these holds, the page is taken out of the window (unmapped,
// keeping its place) and put back once the window is seen again:
// - the window's surface is unmapped;
// - its X window is fully covered (x11_visibility.h);
// - the toolkit's frame clock, asked for an update phase, has run none for
//   half a second. An update phase paints and commits nothing; it waits
//   only while a frame already drawn waits on the display: on Wayland, for
//   the compositor's frame callback, which a compositor sends only to a
//   surface it shows (not one on sway's other workspace, in its scratchpad
//   or under a full-screen window), and on X11 for the window manager's
//   word that the frame was drawn, which openbox gives no window on another
//   workspace. A window in view, idle or not, runs it within a refresh; one
//   whose clock waits that long in view shows nothing new either, as the
//   toolkit draws no frame until the display answers.
// - the compositor says the window is suspended (GTK 4.12 or later, on a
//   compositor that sends the state; sway up to 1.10 sends none).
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
  GdkFrameClock* clock = nullptr;  // the surface's, while it is realized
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
