/*
 * Makes the drawing decisions from plain values alone, without asking GTK or the environment
 * itself. rendering_for picks CPU or GPU drawing from a renderer name, and software_work then
 * picks the extra work for the Cairo path.
 */
#include "app/software_drawing/render_choice.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace glowbeat {
namespace {

// Mesa's CPU rasterizers, as their GL_RENDERER strings name them; a layered
// driver over one of them (zink on lavapipe) names it too.
constexpr std::string_view kSoftwareRenderers[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                   "lavapipe"};

std::string lower(std::string_view text) {
  std::string out(text);
  // Through unsigned char, as std::tolower is undefined for negative values.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Rendering rendering_for(std::optional<std::string_view> gl_renderer) {
  if (!gl_renderer || gl_renderer->empty()) return Rendering::software;
  const std::string name = lower(*gl_renderer);
  const bool on_cpu = std::ranges::any_of(kSoftwareRenderers, [&](std::string_view software) {
    // A match anywhere in the name counts, since drivers add further text around it.
    return name.find(software) != std::string::npos;
  });
  return on_cpu ? Rendering::software : Rendering::accelerated;
}

SoftwareWork software_work(const DrawingPath& path) {
  if (path.renderer && *path.renderer != "cairo") return {};
  // GTK 4.8 on X11 gives true; 4.10, or any version off X11, gives false.
  bool tiles = path.x11 && path.gtk_major == 4 && path.gtk_minor < 10;
  // Overrides the display and version test, but not the renderer check above.
  if (path.tiles == "on") tiles = true;
  if (path.tiles == "off") tiles = false;
  return {.changed_tiles = tiles, .upload_pool = path.x11};
}

}  // namespace glowbeat
