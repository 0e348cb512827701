#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/gobject_ptr.h"

namespace glowbeat {

class App;

// The GTK application around an App: when GTK has started it builds the web
// view and the window, hands them to the App and loads the page; when the
// last window has closed and the loop ends, the App's will_terminate runs.
class GtkShell {
 public:
  // `page_address` is the file address of index.html; `icon_folders` are
  // where the window's icon may lie, besides the system's.
  GtkShell(App& app, std::string page_address, std::vector<std::filesystem::path> icon_folders);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop until the application ends; its exit status.
  int run();

 private:
  static void on_activate(GApplication* application, gpointer self) noexcept;
  static void on_shutdown(GApplication* application, gpointer self) noexcept;
  void launch();

  App& app;
  const std::string page_address;
  const std::vector<std::filesystem::path> icon_folders;
  GObjectPtr<GtkApplication> application;
  SignalConnection activate_connection;
  SignalConnection shutdown_connection;
  bool launched = false;
};

}  // namespace glowbeat
