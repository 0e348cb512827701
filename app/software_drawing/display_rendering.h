#pragma once

#include <gtk/gtk.h>

#include "app/software_drawing/render_choice.h"

namespace glowbeat {

// How `display` should draw, from the OpenGL GTK would use on it.
Rendering display_rendering(GdkDisplay* display);

// Has GTK draw the windows `display` realizes from now on with Cairo rather
// than OpenGL, unless the person running the program chose a renderer.
void draw_windows_with_cairo(GdkDisplay* display);

}  // namespace glowbeat
