#pragma once

#include <chrono>
#include <memory>
#include <utility>

namespace glowbeat {

// Work to be run once on the main thread.
class MainTask {
 public:
  virtual ~MainTask() = default;
  virtual void run() = 0;
};

// Makes the main queue ready on the default GLib main context. Call it on
// the main thread before starting any thread that posts, so that what it sets
// up is there before the first post.
void open_main_queue();

// The one way onto the main thread: queues `task` on the default GLib main
// context, whose loop runs the application. Safe from any thread; returns at
// once. Tasks run in posting order, each once, and are then destroyed.
void post_to_main(std::unique_ptr<MainTask> task);

// The same for any callable, which is moved, never copied, to the main
// thread; move-only callables are fine.
template <typename F>
void post_to_main(F&& work) {
  struct Task final : MainTask {
    explicit Task(F&& f) : work(std::forward<F>(f)) {}
    void run() override { work(); }
    std::decay_t<F> work;
  };
  post_to_main(std::unique_ptr<MainTask>(std::make_unique<Task>(std::forward<F>(work))));
}

// The same once `delay` has passed: for work that waits on the main thread
// without holding it, such as another try at something that failed. The
// task runs even when what it was for is gone; it checks for itself.
void post_to_main_after(std::chrono::milliseconds delay, std::unique_ptr<MainTask> task);

template <typename F>
void post_to_main_after(std::chrono::milliseconds delay, F&& work) {
  struct Task final : MainTask {
    explicit Task(F&& f) : work(std::forward<F>(f)) {}
    void run() override { work(); }
    std::decay_t<F> work;
  };
  post_to_main_after(delay, std::unique_ptr<MainTask>(std::make_unique<Task>(std::forward<F>(work))));
}

}  // namespace glowbeat
