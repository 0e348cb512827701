#pragma once

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"
#include "app/shell.h"

namespace glowbeat {

// The application's one window: 1060 x 690 of content, no smaller than
// 520 x 460, no title, and the window's own buttons on a see-through title
// bar over `content`, which covers the whole window. Centred on its monitor
// where the desktop lets a program place its window (X11).
class ToplevelWindow final : public MainWindow {
 public:
  ToplevelWindow(GtkApplication* application, GtkWidget* content);
  ~ToplevelWindow() override;
  ToplevelWindow(const ToplevelWindow&) = delete;
  ToplevelWindow& operator=(const ToplevelWindow&) = delete;

  void present();
  void toggle_full_screen() override;

 private:
  static void on_full_screen_changed(GObject* window, GParamSpec*, gpointer self) noexcept;
  static void on_realize(GtkWidget* window, gpointer) noexcept;

  GObjectPtr<GtkWindow> window;
  GObjectPtr<GtkWidget> titlebar;
  GObjectPtr<GtkCssProvider> style;
  SignalConnection full_screen_connection;
  SignalConnection realize_connection;
};

}  // namespace glowbeat
