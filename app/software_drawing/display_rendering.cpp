#include "app/software_drawing/display_rendering.h"

#include <epoxy/gl.h>

#include <optional>
#include <string_view>

#include "app/gobject_ptr.h"

namespace glowbeat {
namespace {

// The choice for the OpenGL behind `context`, by its GL_RENDERER string,
// which lives as long as the context does.
Rendering rendering_of_context(GdkGLContext* context) {
  gdk_gl_context_make_current(context);
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const Rendering rendering =
      rendering_for(name == nullptr ? std::nullopt : std::optional<std::string_view>(name));
  gdk_gl_context_clear_current();
  return rendering;
}

}  // namespace

Rendering display_rendering(GdkDisplay* display) {
  // No OpenGL at all means GTK and WebKit would fall back to software anyway.
  if (display == nullptr) return rendering_for(std::nullopt);
  GError* error = nullptr;
  auto context = adopt(gdk_display_create_gl_context(display, &error));
  if (!context || !gdk_gl_context_realize(context.get(), &error)) {
    g_clear_error(&error);
    return rendering_for(std::nullopt);
  }
  return rendering_of_context(context.get());
}

void draw_windows_with_cairo(GdkDisplay* display) {
  // GSK asks the display for a renderer name before it reads GSK_RENDERER,
  // as GTK's inspector names its own; so a name here would override the
  // person's choice, and is left out when they made one.
  if (display == nullptr || g_getenv("GSK_RENDERER") != nullptr) return;
  g_object_set_data_full(G_OBJECT(display), "gsk-renderer", g_strdup("cairo"), g_free);
}

}  // namespace glowbeat
