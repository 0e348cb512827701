#include "app/gtk/gio_browser.h"

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"

namespace glowbeat {

void GioBrowser::open(const std::string& address) {
  // The display's launch context lets the desktop show that a browser is
  // starting and hand it the focus.
  GdkDisplay* display = gdk_display_get_default();
  GObjectPtr<GdkAppLaunchContext> context(display == nullptr ? nullptr
                                                             : gdk_display_get_app_launch_context(display));
  g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
                                          nullptr, nullptr);
}

}  // namespace glowbeat
