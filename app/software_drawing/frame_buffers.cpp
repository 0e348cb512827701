#include "app/software_drawing/frame_buffers.h"

#include <glib.h>
#include <malloc.h>

namespace glowbeat {
namespace {

bool frame_buffers_kept = false;
guint trim_source = 0;  // the pending give-back, if any
constexpr guint kTrimAfterMs = 1000;

}  // namespace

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
