#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glowbeat::bench {

// Plays silence with a burst of loud white noise now and then into the
// default output of the PulseAudio server in $PULSE_SERVER (PipeWire's
// included), through a small playback buffer, and notes when each burst is
// heard: the moment its first sample is written plus the latency the stream
// reports then, which takes in the output's own. The same noise every burst.
class BurstPlayer {
 public:
  struct Options {
    int rate = 48000;
    double buffer_ms = 10;  // what the stream asks of the server
    double burst_ms = 200;
    double every_ms = 1500;  // from one burst to the next, plus up to a hop's worth at random
  };
  explicit BurstPlayer(Options options);
  ~BurstPlayer();
  BurstPlayer(const BurstPlayer&) = delete;
  BurstPlayer& operator=(const BurstPlayer&) = delete;

  // Empty while it plays; otherwise why it could not.
  std::string failure();
  // When each burst so far is heard (steady clock, ms), and the stream's
  // reported latency then (ms).
  struct Burst {
    double heard = 0;
    double latency = 0;
  };
  std::vector<Burst> bursts();
  // The burst's samples (one channel; both channels carry the same).
  const std::vector<float>& burst() const { return noise; }

 private:
  void play();

  Options options;
  std::vector<float> noise;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::string problem;
  std::vector<Burst> heard;
  std::thread player;
};

}  // namespace glowbeat::bench
