#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glowbeat::bench {

// Reads the default output's monitor of the PulseAudio server in
// $PULSE_SERVER (PipeWire's included) in small fragments and notes when
// each burst's first sample passed through it: the arrival of the read that
// holds it, less the audio after it in that read. That is when the server
// handed the burst to the output, which on a null output is when it is
// heard, whatever latency the player's stream reports. Its fragments are no
// shorter than the player's buffer, so that it hurries neither server.
class MonitorWatch {
 public:
  MonitorWatch(int rate, double fragment_ms);
  ~MonitorWatch();
  MonitorWatch(const MonitorWatch&) = delete;
  MonitorWatch& operator=(const MonitorWatch&) = delete;

  // Empty while it reads; otherwise why it could not.
  std::string failure();
  // When each sound after a silence began in the monitor (steady clock, ms).
  std::vector<double> onsets();

 private:
  void read();

  int rate;
  double fragment_ms;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::string problem;
  std::vector<double> found;
  std::thread reader;
};

}  // namespace glowbeat::bench
