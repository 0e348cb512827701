#include "app/gtk/application_start.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/gtk/gio_browser.h"
#include "app/gtk/gtk_shell.h"
#include "app/gtk/start_checks.h"
#include "app/gtk/wayland_display.h"
#include "app/page_location.h"
#include "capture/system_capture.h"

namespace glowbeat {
namespace {

// The file address of index.html, or none after saying on standard error
// why there is none.
std::optional<std::string> page_address(const std::filesystem::path& program_folder) {
  const auto page = find_page(program_folder);
  if (!page) {
    std::fputs("glowbeat: cannot find the page index.html; looked for\n", stderr);
    for (const auto& candidate : page_candidates(program_folder))
      std::fprintf(stderr, "  %s\n", candidate.c_str());
    return std::nullopt;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(page->c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::fprintf(stderr, "glowbeat: %s\n", error->message);
    g_error_free(error);
    return std::nullopt;
  }
  std::string address(uri);
  g_free(uri);
  return address;
}

}  // namespace

int start_application(const std::filesystem::path& program_folder) {
  // Ahead of WebKit, which would end the program with a signal.
  for (const auto& problem : {address_space_problem(), folder_problem(kApplicationId)}) {
    if (problem) {
      std::fprintf(stderr, "%s\n", problem->c_str());
      return 1;
    }
  }
  name_wayland_display_within_runtime_folder();
  // Before GTK's own start, which would only warn that it "cannot open
  // display" and end.
  if (!gtk_init_check()) {
    std::fputs(
        "glowbeat: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY leads to one); run "
        "it "
        "on a desktop, or analyse a file with glowbeat --test FILE\n",
        stderr);
    return 1;
  }
  const auto page = page_address(program_folder);
  if (!page) return 1;

  const std::unique_ptr<CaptureBackend> capture = make_system_capture();
  GioBrowser browser;
  const std::shared_ptr<App> app = App::create(*capture, browser);
  GtkShell shell(*app, *page, icon_folders(program_folder));
  const int status = shell.run();
  if (!app->capture_released()) {
    // The capture's thread is still inside a start that waits for a server
    // that does not answer, and unwinding would join it. The window is gone
    // and nothing is left to save: end now, and the kernel closes the
    // connection the server never took up.
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}

}  // namespace glowbeat
