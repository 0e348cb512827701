#include "app/gtk/wayland_display.h"

#include <stdlib.h>

#include <filesystem>

namespace glowbeat {

std::optional<std::string> wayland_display_name(std::string_view display, std::string_view runtime_folder) {
  const std::filesystem::path socket(display);
  const std::filesystem::path folder(runtime_folder);
  if (!socket.is_absolute() || !folder.is_absolute()) return std::nullopt;
  // A name with ".." in it, for a socket outside the folder, is still found
  // under it: both join the folder and the name and let the kernel resolve it.
  std::filesystem::path name = socket.lexically_normal().lexically_relative(folder.lexically_normal());
  if (name.empty() || name == ".") return std::nullopt;
  return name.string();
}

void name_wayland_display_within_runtime_folder() {
  const char* display = getenv("WAYLAND_DISPLAY");
  const char* folder = getenv("XDG_RUNTIME_DIR");
  if (display == nullptr || folder == nullptr) return;
  if (const auto name = wayland_display_name(display, folder)) setenv("WAYLAND_DISPLAY", name->c_str(), 1);
}

}  // namespace glowbeat
