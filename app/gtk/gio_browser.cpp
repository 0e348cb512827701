#include "app/gtk/gio_browser.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "app/gobject_ptr.h"

namespace glowbeat {
namespace {

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// GIO says "not supported" when no program is registered for the scheme
// (and "not found" where a portal answers for it); anything else means the
// program it found did not start.
BrowserFailure failure_of(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
    return BrowserFailure::no_handler;
  return BrowserFailure::not_started;
}

// GIO's answer, on the main context. The callback owns the failure
// callback from here on and lets it go whatever the answer.
void on_launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Browser::FailureCallback> failed(static_cast<Browser::FailureCallback*>(data));
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &raw)) return;
  std::unique_ptr<GError, ErrorDeleter> error(raw);
  g_printerr("glowbeat: could not open a web browser: %s\n", error ? error->message : "no reason given");
  try {
    if (*failed) (*failed)(failure_of(error.get()));
  } catch (...) {
    // Telling the page is all the callback does; nothing may cross back into GIO.
  }
}

}  // namespace

void GioBrowser::open(const std::string& address, FailureCallback failed) {
  // The display's launch context lets the desktop show that a browser is
  // starting and hand it the focus.
  GdkDisplay* display = gdk_display_get_default();
  GObjectPtr<GdkAppLaunchContext> context(display == nullptr ? nullptr
                                                             : gdk_display_get_app_launch_context(display));
  g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
                                          on_launched, new FailureCallback(std::move(failed)));
}

}  // namespace glowbeat
