#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/gobject_ptr.h"

namespace glowbeat {

// The application's id: its name on the session bus, the desktop entry's
// and the icon's name, and the window's class.
inline constexpr const char* kApplicationId = "io.glowbeat.Glowbeat";

class App;
class SoftwareDrawing;
class StateStore;
class ToplevelWindow;

// The GTK application around an App: when the application is activated it
// builds the web view and the window, hands them to the App and loads the
// page; when the last window has closed, GTK ends the application and the
// App's shutdown runs. A second launch while this one runs shows this
// one's window.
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
  void activate();

  App& app;
  const std::string page_address;
  const std::vector<std::filesystem::path> icon_folders;
  GObjectPtr<GtkApplication> application;
  SignalConnection activate_connection;
  SignalConnection shutdown_connection;
  std::unique_ptr<StateStore> state;                  // the App's window and page tell it while it runs
  std::unique_ptr<SoftwareDrawing> software_drawing;  // for as long as the window
  ToplevelWindow* window = nullptr;                   // the App's, once activated
};

}  // namespace glowbeat
