#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace glowbeat {

// GTK 4 has no call that places a window. On X11 a program may still ask for
// a position before its window first shows, and a window manager such as
// openbox honours it: this asks for `window` to be centred on its monitor,
// `width` x `height` being the size it will open at. Call it once the window
// is realized and before it maps; elsewhere (Wayland) it does nothing and the
// desktop places the window.
void centre_before_mapping(GtkWindow* window, int width, int height);

// As centre_before_mapping, but asks for the window's top left at `x`, `y`
// (in the desktop's logical pixels). False, asking for nothing, off X11 or
// where the window's top would not lie on one of the screens there are now.
bool place_before_mapping(GtkWindow* window, int x, int y, int width, int height);

// Where the window's top left is on the screen, in logical pixels; none off
// X11, where a program is not told.
std::optional<std::pair<int, int>> place_on_screen(GtkWindow* window);

}  // namespace glowbeat
