#include "app/main_dispatch.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace glowbeat {
namespace {

// Tasks wait in a queue of our own and one GLib source, made once and never
// replaced, wakes the main context for them. Posting then allocates nothing
// inside GLib and every task crosses under a lock the thread sanitizer can
// see; GLib's own locks are invisible to it.
class MainQueue {
 public:
  static MainQueue& instance() {
    static MainQueue queue;
    return queue;
  }

  void post(std::unique_ptr<MainTask> task) {
    {
      std::lock_guard guard(lock);
      tasks.push_back(std::move(task));
    }
    g_source_set_ready_time(source, 0);  // thread-safe; wakes the context
  }

 private:
  MainQueue() : source(g_source_new(&funcs, sizeof(GSource))) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainQueue::run_due, this, nullptr);
    g_source_set_static_name(source, "glowbeat main queue");
    g_source_attach(source, nullptr);
  }
  ~MainQueue() {
    g_source_destroy(source);
    g_source_unref(source);
  }
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  static gboolean dispatch(GSource*, GSourceFunc callback, gpointer data) noexcept { return callback(data); }

  // Runs on the main thread: the tasks due so far, in posting order. A task
  // posted meanwhile sets the ready time again and runs on the next turn.
  static gboolean run_due(gpointer self) noexcept {
    auto& queue = *static_cast<MainQueue*>(self);
    g_source_set_ready_time(queue.source, -1);
    std::deque<std::unique_ptr<MainTask>> due;
    {
      std::lock_guard guard(queue.lock);
      due.swap(queue.tasks);
    }
    for (auto& task : due) {
      task->run();
      task.reset();
    }
    return G_SOURCE_CONTINUE;
  }

  static inline GSourceFuncs funcs = {nullptr, nullptr, &MainQueue::dispatch, nullptr, nullptr, nullptr};

  std::mutex lock;
  std::deque<std::unique_ptr<MainTask>> tasks;
  GSource* source;
};

}  // namespace

void open_main_queue() { MainQueue::instance(); }

void post_to_main(std::unique_ptr<MainTask> task) { MainQueue::instance().post(std::move(task)); }

// A timer of its own for each such task: they are few (a retry a second at
// most), and the queue above stays the one way in for everything that comes
// from other threads.
void post_to_main_after(std::chrono::milliseconds delay, std::unique_ptr<MainTask> task) {
  const auto run_once = [](gpointer data) noexcept -> gboolean {
    static_cast<MainTask*>(data)->run();
    return G_SOURCE_REMOVE;
  };
  const auto destroy = [](gpointer data) noexcept { delete static_cast<MainTask*>(data); };
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, task.release(),
                     destroy);
}

}  // namespace glowbeat
