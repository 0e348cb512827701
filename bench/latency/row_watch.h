#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glowbeat::bench {

// One row of pixels on the X screen in $DISPLAY, read straight off the
// root window every half millisecond, as a camera on the monitor would see
// it: whatever reaches the screen, by whichever path. The first row read is
// the scene at rest; each time most of the row turns from it after it has
// been back at rest for a while, that moment (steady clock, ms) is an onset.
class RowWatch {
 public:
  struct Span {
    int x = 0;
    int y = 0;
    int width = 0;
  };
  // Watches each span of the screen on its own; `share` of its pixels must
  // change for an onset.
  RowWatch(std::vector<Span> spans, double share);
  ~RowWatch();
  RowWatch(const RowWatch&) = delete;
  RowWatch& operator=(const RowWatch&) = delete;

  // Empty when it watches; otherwise why it could not.
  const std::string& failure() const { return problem; }
  // Takes the row as it stands now as each span's scene at rest.
  void rest_now();
  // The onsets of span `i` so far.
  std::vector<double> onsets(std::size_t i);
  // Reads a second, on average (the reading pace reached).
  double reads_per_second() const;

 private:
  void watch();

  std::vector<Span> spans;
  double share;
  std::string problem;
  std::atomic<bool> stopping{false};
  std::atomic<bool> take_rest{true};
  std::mutex lock;
  std::vector<std::vector<double>> found;
  std::atomic<std::uint64_t> reads{0};
  double began = 0;
  std::thread watcher;
  void* display = nullptr;
};

}  // namespace glowbeat::bench
