#pragma once

#include <gtk/gtk.h>

namespace glowbeat {

// A widget that shows `child` and nothing else, handing the toolkit only
// the tiles of the child's picture that changed since the frame before.
//
// Painted in software (GTK's Cairo renderer), the web view gives GTK its
// whole picture for every frame it paints, however little of it changed,
// and GTK clears, composites and uploads all of it to the display server:
// its cost and the server's followed the window's area. Worse, that frame
// holds on to the view's backing store, so when the web view paints the
// next one into it Cairo first copies the whole store for the frame still
// held. This draws each of the child's frames once into a picture of its
// own and lets the frame go; it compares the picture tile by tile with the
// one before and hands GTK a copy of each tile that changed, beside the
// same tiles as before wherever nothing did, which GTK knows it has
// already drawn. With a renderer of the GPU the child's frames pass as
// they come.
GtkWidget* changed_tiles_view_new(GtkWidget* child);

}  // namespace glowbeat
