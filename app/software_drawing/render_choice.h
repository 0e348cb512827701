#pragma once

#include <optional>
#include <string_view>

namespace glowbeat {

// How the window and the page should draw. WebKit's compositing and GTK's GL
// renderer pay off on a GPU; on a renderer that runs OpenGL on the CPU they
// cost many times what plain software drawing does.
enum class Rendering { accelerated, software };

// The choice for a display whose OpenGL names itself `gl_renderer` (the
// GL_RENDERER string); none when the display has no usable OpenGL.
Rendering rendering_for(std::optional<std::string_view> gl_renderer);

// What decides, once drawing is in software, which of the work for GTK's
// Cairo renderer on X11 runs (software_drawing.h).
struct DrawingPath {
  bool x11 = false;  // the display is an X server's (XWayland's included)
  int gtk_major = 0;
  int gtk_minor = 0;                         // of the GTK the program runs with
  std::optional<std::string_view> renderer;  // GSK_RENDERER, when the person chose one
  std::optional<std::string_view> tiles;     // GLOWBEAT_CHANGED_TILES, when set
};

struct SoftwareWork {
  bool changed_tiles = false;
  bool upload_pool = false;
};

// Both only while GTK draws with Cairo, which a renderer the person chose
// may rule out. The upload pool on X11. The changed tiles where they were
// measured to pay, GTK 4.8 on X11 (before 4.10, as no release between 4.8
// and 4.18 was measured), unless "on" or "off" in `tiles` decide instead,
// so that bench/app/drawing-cost can measure both; any other value changes
// nothing.
SoftwareWork software_work(const DrawingPath& path);

}  // namespace glowbeat
