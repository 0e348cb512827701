#pragma once

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"
#include "app/gtk/hidden_window.h"
#include "app/shell.h"

namespace glowbeat {

class App;
class StateStore;

// The application's one window: 1060 x 690 of content, no smaller than
// 520 x 460, no title, and the window's own buttons on a see-through title
// bar over `shown`, which covers the whole window: `content` itself, or a
// widget that shows it. Centred on its monitor where the desktop lets a
// program place its window (X11). It opens as `state` remembers it from the
// last run, where that fits the screens there are now, and tells `state` its
// size and place as it closes.
//
// Titled "Glowbeat" with the application's icon, for the desktop's task list
// and switcher. F11 toggles full screen whatever the page does with keys
// (Esc is the page's: it closes the page's help before it leaves full
// screen); every change of full screen is told to `app`. Ctrl+Q and Ctrl+W
// close it. The keyboard stays with `content`: Tab past the page's
// last control comes round to its first.
class ToplevelWindow final : public MainWindow {
 public:
  // `state` must outlive the window.
  ToplevelWindow(GtkApplication* application, GtkWidget* content, GtkWidget* shown, App& app,
                 StateStore& state);
  ~ToplevelWindow() override;
  ToplevelWindow(const ToplevelWindow&) = delete;
  ToplevelWindow& operator=(const ToplevelWindow&) = delete;

  void present();
  void toggle_full_screen() override;
  bool is_full_screen() const override;

 private:
  static void on_full_screen_changed(GObject* window, GParamSpec*, gpointer self) noexcept;
  static void on_realize(GtkWidget* window, gpointer self) noexcept;
  static gboolean on_close_request(GtkWindow* window, gpointer self) noexcept;
  static gboolean on_key(GtkEventControllerKey* keys, guint key, guint code, GdkModifierType state,
                         gpointer self) noexcept;
  static void on_focus_moved(GObject* window, GParamSpec*, gpointer self) noexcept;

  App& app;
  StateStore& state;
  GtkWidget* content;  // the window's, below it
  GObjectPtr<GtkWindow> window;
  HiddenWindow hidden;
  GObjectPtr<GtkWidget> titlebar;
  GObjectPtr<GtkCssProvider> style;
  SignalConnection full_screen_connection;
  SignalConnection realize_connection;
  SignalConnection close_connection;
  GObjectPtr<GtkEventController> keys;
  SignalConnection key_connection;
  SignalConnection focus_connection;
};

}  // namespace glowbeat
