#include "app/software_drawing/frame_buffers.h"

#include <malloc.h>

namespace glowbeat {
namespace {

constexpr guint kTrimAfterMs = 1000;

}  // namespace

KeptFrameBuffers::KeptFrameBuffers(GtkWidget* shown) : shown(retain(shown)) {
  // glibc maps blocks as large as a frame apart and unmaps them when freed,
  // and trims the heap's freed top, so the kernel cleared fresh pages for
  // every frame: most of the main thread's time. Blocks up to 32 MiB (a 4K
  // frame) come from the heap instead, and up to 128 MiB of freed heap stays
  // for the next frame.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  realize_connection.connect(shown, "realize", G_CALLBACK(on_realize), this);
  unrealize_connection.connect(shown, "unrealize", G_CALLBACK(on_unrealize), this);
}

KeptFrameBuffers::~KeptFrameBuffers() {
  if (trim_source != 0) g_source_remove(trim_source);
}

// The window's surface is there before anything inside it is realized.
void KeptFrameBuffers::on_realize(GtkWidget* shown, gpointer self) noexcept {
  auto* owner = static_cast<KeptFrameBuffers*>(self);
  GtkNative* native = gtk_widget_get_native(shown);
  GdkSurface* surface = native == nullptr ? nullptr : gtk_native_get_surface(native);
  if (surface == nullptr) return;
  owner->area = static_cast<long>(gdk_surface_get_width(surface)) * gdk_surface_get_height(surface);
  owner->layout_connection.connect(surface, "layout", G_CALLBACK(on_layout), owner);
}

void KeptFrameBuffers::on_unrealize(GtkWidget*, gpointer self) noexcept {
  static_cast<KeptFrameBuffers*>(self)->layout_connection.disconnect();
}

// WebKit's, GTK's and the tiles' frame-sized buffers all shrink with the
// window. A resize by dragging shrinks it many times a second: the memory
// goes back once, after the last of them.
void KeptFrameBuffers::on_layout(GdkSurface*, int width, int height, gpointer self) noexcept {
  auto* owner = static_cast<KeptFrameBuffers*>(self);
  const long area = static_cast<long>(width) * height;
  if (area < owner->area) {
    if (owner->trim_source != 0) g_source_remove(owner->trim_source);
    owner->trim_source = g_timeout_add_once(kTrimAfterMs, &KeptFrameBuffers::on_trim_due, owner);
  }
  owner->area = area;
}

void KeptFrameBuffers::on_trim_due(gpointer self) noexcept {
  static_cast<KeptFrameBuffers*>(self)->trim_source = 0;
  malloc_trim(0);
}

}  // namespace glowbeat
