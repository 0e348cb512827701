#include "app/main_dispatch.h"

#include <glib.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace glowbeat {
namespace {

// GLib's locks are invisible to the thread sanitizer, so the hand-over is
// declared to it: everything the posting thread wrote into the task happens
// before the main thread runs it.
void handing_over([[maybe_unused]] MainTask* task) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(task);
#endif
}

void taking_over([[maybe_unused]] MainTask* task) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(task);
#endif
}

gboolean run_task(gpointer data) noexcept {
  auto* task = static_cast<MainTask*>(data);
  taking_over(task);
  task->run();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) noexcept {
  auto* task = static_cast<MainTask*>(data);
  taking_over(task);
  delete task;
}

}  // namespace

void post_to_main(std::unique_ptr<MainTask> task) {
  MainTask* raw = task.release();
  handing_over(raw);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, raw, destroy_task);
}

}  // namespace glowbeat
