/*
 * Asks the session bus every 20 ms who holds the application's name, until a reply says no one
 * does or the deadline passes.
 */
#include "tests/app/application_name.h"

#include <gio/gio.h>

#include <thread>

#include "app/gobject_ptr.h"

namespace glowbeat::testing {

namespace {

constexpr const char* kApplicationId = "io.glowbeat.Glowbeat";

// Without a bus nothing can hold the name.
bool owned(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  // No reply within 2000 ms, or an error, counts as not owned, which ends the caller's wait with
  // true.
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  // g_variant_get writes a whole gboolean, an int, so a C++ bool here would be overrun.
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  return has_owner;
}

}  // namespace

bool application_name_free(std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (owned(bus.get())) {
    // Checked only after a query, so a zero timeout still asks once, and a slow reply can carry
    // the wait past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace glowbeat::testing
