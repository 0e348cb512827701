#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <memory>

namespace glowbeat {

// Whether an X window is fully covered by the windows stacked above it on
// the screen, which GTK 4 does not tell. The X server's own word for it
// (VisibilityNotify) says nothing here: GTK's windows, and a window
// manager's frames around them, have an alpha channel, which an X server
// with the Composite extension draws off screen and so calls uncovered
// whatever lies over them. So the screen's stacking order is read instead,
// again after every change to it: the window's top-level frame is covered
// when the viewable windows above it cover all of it. The changes come on an
// X connection of this watch's own: taken on GTK's, they would reach GTK's
// own handling of the screen's windows too (its drag and drop, for one). Only X windows count:
// under Xwayland, a Wayland window over it is not seen; on a display that
// is not X, nothing is told.
class X11Visibility {
 public:
  X11Visibility() = default;
  ~X11Visibility() { stop(); }
  X11Visibility(const X11Visibility&) = delete;
  X11Visibility& operator=(const X11Visibility&) = delete;

  // From now on `changed` hears of every change for `surface`'s X window,
  // until stop(); nothing for a surface that is not an X window.
  void watch(GdkSurface* surface, std::function<void(bool fully_covered)> changed);
  void stop();

 private:
  struct CloseDisplay {
    void operator()(void* display) const noexcept;
  };

  static gboolean on_events(gint fd, GIOCondition condition, gpointer self) noexcept;
  static gboolean on_idle(gpointer self) noexcept;
  bool fully_covered() const;

  std::unique_ptr<void, CloseDisplay> xdisplay;  // the watch's own connection
  unsigned long window = 0;                      // the X window watched
  unsigned long root = 0;
  bool covered = false;     // as last told
  guint idle_source = 0;    // a look at the stacking order, due
  guint events_source = 0;  // the connection's events
  std::function<void(bool)> changed;
};

}  // namespace glowbeat
