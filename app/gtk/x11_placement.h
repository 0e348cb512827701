#pragma once

#include <gtk/gtk.h>

namespace glowbeat {

// GTK 4 has no call that places a window. On X11 a program may still ask for
// a position before its window first shows, and a window manager such as
// openbox honours it: this asks for `window` to be centred on its monitor,
// `width` x `height` being the size it will open at. Call it once the window
// is realized and before it maps; elsewhere (Wayland) it does nothing and the
// desktop places the window.
void centre_before_mapping(GtkWindow* window, int width, int height);

}  // namespace glowbeat
