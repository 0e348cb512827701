#include "app/display_rendering.h"

#include <epoxy/gl.h>
#include <malloc.h>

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

bool frame_buffers_kept = false;
guint trim_source = 0;  // the pending give-back, if any
constexpr guint kTrimAfterMs = 1000;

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

void keep_frame_buffers() {
  // Drawn in software, every painted frame passes through buffers the size
  // of the window. glibc maps blocks that large apart and unmaps them when
  // freed, and trims the heap's freed top, so the kernel cleared fresh pages
  // for every frame: most of the main thread's time. Blocks up to 32 MiB (a
  // 4K frame) come from the heap instead, and up to 128 MiB of freed heap
  // stays for the next frame.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  frame_buffers_kept = true;
}

void frame_buffers_shrank() {
  if (!frame_buffers_kept) return;
  // A resize by dragging shrinks the window many times a second: the
  // memory goes back once, after the last of them.
  if (trim_source != 0) g_source_remove(trim_source);
  trim_source = g_timeout_add_once(
      kTrimAfterMs,
      [](gpointer) noexcept {
        trim_source = 0;
        malloc_trim(0);
      },
      nullptr);
}

}  // namespace glowbeat
