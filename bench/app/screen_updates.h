#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glowbeat::bench {

// Every change reaching the screen of the X display in $DISPLAY, as the X
// server's Damage extension reports it for the root window (which takes in
// every window drawn on it), timed on the steady clock in milliseconds. A
// program's frame can arrive as a few drawing requests in a row, so changes
// less than 4 ms apart count as one update.
class ScreenUpdates {
 public:
  ScreenUpdates();
  ~ScreenUpdates();
  ScreenUpdates(const ScreenUpdates&) = delete;
  ScreenUpdates& operator=(const ScreenUpdates&) = delete;

  // Empty when it watches; otherwise why it could not.
  const std::string& failure() const { return problem; }
  // The updates' times since the last call (or since watching began).
  std::vector<double> take();

 private:
  void watch();

  std::string problem;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::vector<double> updates;
  double last_change = -1e9;
  std::thread watcher;
  void* display = nullptr;
};

}  // namespace glowbeat::bench
