/*
 * Turns an AppResource into its text: resource_path() names the entry in the compiled-in bundle,
 * and app_resource_text() looks it up there and copies the bytes out.
 */
#include "app/gtk/app_resources.h"

#include <gio/gio.h>

#include <cstdlib>

extern "C" GResource* glowbeat_app_get_resource(void);

namespace glowbeat {
namespace {

const char* resource_path(AppResource resource) {
  switch (resource) {
    case AppResource::page_bridge:
      return "/glowbeat/app/page_bridge.js";
    case AppResource::message_relay:
      return "/glowbeat/app/message_relay.js";
    case AppResource::settings_bridge:
      return "/glowbeat/app/settings_bridge.js";
    case AppResource::settings_relay:
      return "/glowbeat/app/settings_relay.js";
    case AppResource::window_style:
      return "/glowbeat/app/window.css";
  }
  // Every enumerator returns above, so only a value cast from outside the enumeration gets here.
  std::abort();
}

}  // namespace

// The resources are compiled in, so a lookup that fails is a broken build.
std::string app_resource_text(AppResource resource) {
  GBytes* bytes = g_resource_lookup_data(glowbeat_app_get_resource(), resource_path(resource),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) std::abort();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Built with the size, so a null byte within the data does not cut the text short; the copy
  // outlives the reference dropped below.
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace glowbeat
