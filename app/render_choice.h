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

}  // namespace glowbeat
