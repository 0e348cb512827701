#pragma once

#include <gtk/gtk.h>

namespace glowbeat {

// A widget that shows `child` and nothing else, handing the toolkit only
// the tiles of the child's picture that changed since the frame before.
//
// Painted in software (GTK's Cairo renderer), the web view gives GTK its
// whole picture for every frame it paints, however little of it changed,
// and GTK clears, composites and uploads all of it to the display server:
// its cost and the server's followed the window's area. This draws each of
// the child's frames once into a picture of its own, compares it tile by
// tile with the tiles as they last changed, and hands GTK a copy of each
// tile that changed beside the same tiles as before wherever nothing did,
// which GTK knows it has already drawn. No frame of the child's is kept
// past that: each holds on to the web view's backing store, which Cairo
// would then copy whole before the view paints into it again. Only for a
// window GTK draws with Cairo (software_drawing.h installs it only there);
// a frame Cairo cannot draw passes as it came.
GtkWidget* changed_tiles_view_new(GtkWidget* child);

}  // namespace glowbeat
