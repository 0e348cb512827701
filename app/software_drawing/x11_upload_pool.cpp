#include "app/software_drawing/x11_upload_pool.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>

namespace glowbeat {
namespace {

// Cairo's pools hand out power-of-two blocks no larger than the smallest
// power of two above the piece that made the pool. A piece of the window's
// frame rounded up to a power of two makes a pool whose blocks hold a whole
// frame, and two in flight, beside the piece; half that was measured to be
// too small at full screen. The piece gives its pages back (below), so it
// costs address space only.
std::size_t piece_for_frame(std::size_t frame_bytes) { return std::bit_ceil(frame_bytes); }

// Cairo clears a new image, so the piece's pages would stay in memory
// although nothing ever draws on it; they go back to the kernel, and the
// piece keeps only its place in the pool. Only shared memory can give its
// pages back: false means the piece is no part of a pool (a display without
// shared memory) and holding it would only waste memory.
bool give_back_pages_of(cairo_surface_t* image) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(cairo_image_surface_get_data(image));
  const auto bytes = static_cast<std::uintptr_t>(cairo_image_surface_get_stride(image)) *
                     static_cast<std::uintptr_t>(cairo_image_surface_get_height(image));
  if (start == 0 || page == 0) return false;
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  return end > first && madvise(reinterpret_cast<void*>(first), end - first, MADV_REMOVE) == 0;
}

// GTK 4.18 deprecates the calls that give an X11 surface's display
// connection and window without a replacement: GTK 4 is to have no X11 API
// of its own. Cairo's X11 surfaces need both, so they stay, silenced here
// only, on the one path that runs on X11 alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Display* xdisplay_of(GdkSurface* surface) {
  return gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
}
::Window xid_of(GdkSurface* surface) { return gdk_x11_surface_get_xid(surface); }
#pragma GCC diagnostic pop

}  // namespace

X11UploadPool::X11UploadPool(GtkWidget* content) : content(retain(content)) {
  realize_connection.connect(content, "realize", G_CALLBACK(on_realize), this);
  unrealize_connection.connect(content, "unrealize", G_CALLBACK(on_unrealize), this);
}

// The window's surface is there before anything inside it is realized.
void X11UploadPool::on_realize(GtkWidget* content, gpointer self) noexcept {
  auto* owner = static_cast<X11UploadPool*>(self);
  GtkNative* native = gtk_widget_get_native(content);
  GdkSurface* surface = native == nullptr ? nullptr : gtk_native_get_surface(native);
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  owner->layout_connection.connect(surface, "layout", G_CALLBACK(on_layout), owner);
  owner->hold_for(surface, gdk_surface_get_width(surface), gdk_surface_get_height(surface));
}

// Before the window's surface and the display's connection can go: cairo's
// pools belong to the connection.
void X11UploadPool::on_unrealize(GtkWidget*, gpointer self) noexcept {
  auto* owner = static_cast<X11UploadPool*>(self);
  owner->layout_connection.disconnect();
  owner->held.reset();
  owner->held_size = 0;
}

void X11UploadPool::on_layout(GdkSurface* surface, int width, int height, gpointer self) noexcept {
  static_cast<X11UploadPool*>(self)->hold_for(surface, width, height);
}

void X11UploadPool::hold_for(GdkSurface* surface, int width, int height) {
  const int scale = gdk_surface_get_scale_factor(surface);
  if (width <= 0 || height <= 0) return;
  const std::size_t frame =
      static_cast<std::size_t>(width * scale) * static_cast<std::size_t>(height * scale) * 4;
  const std::size_t piece = piece_for_frame(frame);
  if (held && piece == held_size) return;

  // A surface on the window only to reach cairo's pools for this display;
  // the piece outlives it.
  Display* xdisplay = xdisplay_of(surface);
  const ::Window xid = xid_of(surface);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(xdisplay, xid, &attributes) == 0) return;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> on_window(
      cairo_xlib_surface_create(xdisplay, xid, attributes.visual, attributes.width, attributes.height));
  // Growing, the new piece first: the pool of the old one goes once that is
  // let go. Shrinking, the old pool has to go first (below).
  if (held && piece < held_size) let_go_of_larger_pool(on_window.get(), piece);
  auto piece_surface = piece_from_pool(on_window.get(), piece);
  if (!piece_surface || !give_back_pages_of(piece_surface.get())) return;
  held = std::move(piece_surface);
  held_size = piece;
}

std::unique_ptr<cairo_surface_t, X11UploadPool::SurfaceDeleter> X11UploadPool::piece_from_pool(
    cairo_surface_t* on_window, std::size_t piece) {
  constexpr int kRowBytes = 4096;
  const int rows = static_cast<int>((piece + kRowBytes - 1) / kRowBytes);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_surface_create_similar_image(on_window, CAIRO_FORMAT_ARGB32, kRowBytes / 4, rows));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

// Cairo takes a new piece from any pool with room, so a smaller piece made
// while the full-screen pool lives goes into that pool and keeps it, with
// every page a full-screen frame touched (32 MiB at 4K), for good. The
// large pool has to go before the smaller piece is made: cairo destroys a
// pool once nothing in it is in use, and uploads the server has done count
// as unused only when cairo next makes a surface after learning of them.
// So: the server catches up, a piece made now settles cairo's account of the
// uploads done (and lands in the large pool), and letting go of both leaves
// the large pool empty. A frame still in flight keeps it: then the new piece
// shares it as before, no worse.
void X11UploadPool::let_go_of_larger_pool(cairo_surface_t* on_window, std::size_t piece) {
  XSync(cairo_xlib_surface_get_display(on_window), False);
  auto settling = piece_from_pool(on_window, piece);
  held.reset();
  held_size = 0;
}

}  // namespace glowbeat
