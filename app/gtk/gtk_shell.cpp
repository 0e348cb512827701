#include "app/gtk/gtk_shell.h"

#include <memory>
#include <utility>

#include "app/app.h"
#include "app/gtk/remembered_state.h"
#include "app/gtk/toplevel_window.h"
#include "app/gtk/webkit_page.h"
#include "app/software_drawing/software_drawing.h"

namespace glowbeat {
namespace {

// The icon lies beside the page, under the data folder, wherever the program
// runs from, not only under the system's data folders GTK knows.
void find_icons_in(GdkDisplay* display, const std::vector<std::filesystem::path>& folders) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  for (const auto& folder : folders) gtk_icon_theme_add_search_path(theme, folder.c_str());
}

}  // namespace

GtkShell::GtkShell(App& app, std::string page_address, std::vector<std::filesystem::path> icon_folders)
    // One program a user: a second launch finds the first on the session
    // bus, asks it to show its window and ends. Without a session bus each
    // launch runs on its own, as GApplication does then.
    : app(app),
      page_address(std::move(page_address)),
      icon_folders(std::move(icon_folders)),
      application(adopt(gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS))) {
  // Named for the application id, so that a desktop matches the window's
  // class to the desktop entry (its StartupWMClass).
  g_set_prgname(kApplicationId);
  g_set_application_name("Glowbeat");
  activate_connection.connect(application.get(), "activate", G_CALLBACK(on_activate), this);
  shutdown_connection.connect(application.get(), "shutdown", G_CALLBACK(on_shutdown), this);
}

GtkShell::~GtkShell() = default;

int GtkShell::run() {
  // The command line is not GTK's to read: anything but --test opens the
  // window.
  return g_application_run(G_APPLICATION(application.get()), 0, nullptr);
}

void GtkShell::on_activate(GApplication*, gpointer self) noexcept {
  static_cast<GtkShell*>(self)->activate();
}

void GtkShell::on_shutdown(GApplication*, gpointer self) noexcept {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->state) shell->state->flush();
  shell->app.shutdown();
}

// GTK ends the application once its last window has gone, as nothing holds
// it: closing the window ends the program. Activated again when a second
// launch hands over to this one, it brings the window to the front, as far
// as the desktop lets it.
void GtkShell::activate() {
  if (window != nullptr) {
    window->present();
    return;
  }

  // Read here, in the one program that runs: a launch that hands over
  // neither reads nor writes it.
  state = std::make_unique<StateStore>(remembered_state_file());
  GdkDisplay* display = gdk_display_get_default();
  find_icons_in(display, icon_folders);
  auto web = std::make_unique<WebKitPage>(app, page_address, *state);
  software_drawing = SoftwareDrawing::set_up(display, web->web_view());
  auto win = std::make_unique<ToplevelWindow>(application.get(), GTK_WIDGET(web->web_view()),
                                              software_drawing->shown(), app, *state);
  window = win.get();
  win->present();
  web->load();
  app.activate(std::move(web), std::move(win));
}

}  // namespace glowbeat
