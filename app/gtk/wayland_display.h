#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glowbeat {

// WAYLAND_DISPLAY names the compositor's socket either by a name under
// XDG_RUNTIME_DIR or by an absolute path, and the toolkit takes both. WebKit's
// sandbox for the page's process takes only the first: it makes the socket
// $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY reachable inside, which for an absolute
// path names nothing, so the page's process finds no display and the program
// aborts.

// The name of the socket `display` relative to `runtime_folder`, which both
// the toolkit and WebKit's sandbox find; none when `display` is no absolute
// path or there is no runtime folder.
std::optional<std::string> wayland_display_name(std::string_view display, std::string_view runtime_folder);

// Gives WAYLAND_DISPLAY as that name, before the toolkit or WebKit read it.
void name_wayland_display_within_runtime_folder();

}  // namespace glowbeat
