#include "app/gtk_shell.h"

#include <memory>
#include <utility>

#include "app/app.h"
#include "app/display_rendering.h"
#include "app/toplevel_window.h"
#include "app/webkit_page.h"

namespace glowbeat {
namespace {

constexpr const char* kApplicationId = "io.glowbeat.Glowbeat";

// The icon lies beside the page, under the data folder, wherever the program
// runs from, not only under the system's data folders GTK knows.
void find_icons_in(GdkDisplay* display, const std::vector<std::filesystem::path>& folders) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  for (const auto& folder : folders) gtk_icon_theme_add_search_path(theme, folder.c_str());
}

}  // namespace

GtkShell::GtkShell(App& app, std::string page_address, std::vector<std::filesystem::path> icon_folders)
    // Every start is a program of its own, as when launched by hand: no
    // handing over to a copy that already runs.
    : app(app),
      page_address(std::move(page_address)),
      icon_folders(std::move(icon_folders)),
      application(adopt(gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE))) {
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

void GtkShell::on_activate(GApplication*, gpointer self) noexcept { static_cast<GtkShell*>(self)->launch(); }

void GtkShell::on_shutdown(GApplication*, gpointer self) noexcept {
  static_cast<GtkShell*>(self)->app.will_terminate();
}

void GtkShell::launch() {
  if (launched) return;
  launched = true;

  // On a CPU rasterizer both the page and the window draw in plain software:
  // GL there costs several cores for the same picture.
  GdkDisplay* display = gdk_display_get_default();
  const Rendering rendering = display_rendering(display);
  if (rendering == Rendering::software) {
    draw_windows_with_cairo(display);
    keep_frame_buffers();
  }
  find_icons_in(display, icon_folders);
  auto web = std::make_unique<WebKitPage>(app, rendering, page_address);
  auto win = std::make_unique<ToplevelWindow>(application.get(), web->widget(), app);
  win->present();
  web->load();
  app.launched(std::move(web), std::move(win));
  // GTK ends the application once its last window has gone, unless held.
  if (!App::terminates_after_last_window_closed()) g_application_hold(G_APPLICATION(application.get()));
}

}  // namespace glowbeat
