#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace glowbeat {

// One worker thread that runs posted work one item at a time, in the order
// posted. The thread carries the queue's name, so it shows in a debugger and
// in /proc; Linux keeps at most 15 characters of it.
class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  // Runs whatever is still posted, then ends the worker.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Safe from any thread, the worker included.
  void post(std::function<void()> work);

  // Blocks until everything posted before the call has run. Never call it
  // from the worker itself: it would wait for its own caller.
  void drain();

 private:
  void run();

  const std::string label;
  std::mutex lock;
  std::condition_variable wake;  // work arrived, or the queue is closing
  std::condition_variable idle;  // a drained position was reached
  std::deque<std::function<void()>> pending;
  std::uint64_t posted = 0;
  std::uint64_t done = 0;
  bool closing = false;
  std::thread worker;  // last: starts once everything above exists
};

}  // namespace glowbeat
