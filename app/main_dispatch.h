#pragma once

#include <memory>
#include <utility>

namespace glowbeat {

// Work to be run once on the main thread.
class MainTask {
 public:
  virtual ~MainTask() = default;
  virtual void run() = 0;
};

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

}  // namespace glowbeat
