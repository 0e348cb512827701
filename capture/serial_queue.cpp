#include "capture/serial_queue.h"

#include <pthread.h>

#include <utility>

namespace glowbeat {

SerialQueue::SerialQueue(std::string name) : label(std::move(name)), worker([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock);
    closing = true;
  }
  wake.notify_one();
  worker.join();
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock);
    pending.push_back(std::move(work));
    ++posted;
  }
  wake.notify_one();
}

void SerialQueue::drain() {
  std::unique_lock guard(lock);
  const std::uint64_t target = posted;
  idle.wait(guard, [&] { return done >= target; });
}

void SerialQueue::run() {
  // A longer name would make the call fail and leave the process's name on
  // the thread, so cut it to what the kernel keeps.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  std::unique_lock guard(lock);
  for (;;) {
    wake.wait(guard, [&] { return closing || !pending.empty(); });
    if (pending.empty()) return;  // closing, and nothing left to run
    std::function<void()> work = std::move(pending.front());
    pending.pop_front();
    guard.unlock();
    work();
    work = nullptr;  // whatever the work held goes before the next item runs
    guard.lock();
    ++done;
    idle.notify_all();
  }
}

}  // namespace glowbeat
