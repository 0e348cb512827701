#pragma once

#include <gtk/gtk.h>

#include "app/render_choice.h"

namespace glowbeat {

// How `display` should draw, from the OpenGL GTK would use on it.
Rendering display_rendering(GdkDisplay* display);

// Has GTK draw the windows `display` realizes from now on with Cairo rather
// than OpenGL, unless the person running the program chose a renderer.
void draw_windows_with_cairo(GdkDisplay* display);

// Keeps the memory of freed frame-sized buffers in the process for the next
// frame, instead of giving it back to the kernel each time.
void keep_frame_buffers();

// Says the frames have become smaller (the window left full screen, say):
// once they have stayed so for a moment, the freed memory of the larger
// ones goes back to the kernel. Nothing unless frame buffers are kept.
void frame_buffers_shrank();

}  // namespace glowbeat
