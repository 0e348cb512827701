#pragma once

// What the capture tests against real servers for the level and for changes
// of output share: a log of the frames and of the muting a Tap reported, a
// tone at the centre of a frame's bin, the backend under test, and the
// test server's outputs.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "capture/pipewire/pipewire_capture.h"
#include "capture/pulse/pulse_capture.h"
#include "capture/tap.h"
#include "tests/capture/server_tools.h"

namespace glowbeat::testing {

using Clock = std::chrono::steady_clock;

// A sine at the centre of bin 85 at 48 kHz (85 × 48000 / 4096 Hz), so that
// the bin reads the sine's level to the decibel: -6 dBFS (half scale) reads
// -6, with no loss between bins.
inline constexpr std::size_t kCentredBin = 85;
inline constexpr double kCentredToneLevel = -6;

inline const std::string& centred_tone_file() {
  static const std::string file = [] {
    std::string path = ::testing::TempDir() + "glowbeat_tone_bin85." + std::to_string(getpid()) + ".f32";
    std::vector<float> samples;
    samples.reserve(48000 * 60 * 2);
    const double hz = kCentredBin * 48000.0 / 4096.0;
    for (int i = 0; i < 48000 * 60; ++i) {
      const float x = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000.0));
      samples.insert(samples.end(), {x, x});
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    std::atexit([] { std::remove(centred_tone_file().c_str()); });
    return path;
  }();
  return file;
}

// Plays the centred tone into `sink` (the default when empty) until this
// goes, at the player's default latency, as a music player would.
inline Child play_centred_tone(const std::string& sink = "") {
  std::vector<std::string> args{"pacat",        "--playback",  "--raw", "--format=float32le",
                                "--rate=48000", "--channels=2"};
  if (!sink.empty()) args.push_back("--device=" + sink);
  args.push_back(centred_tone_file());
  const std::size_t before = rows("sink-inputs").size();
  Child player(std::move(args));
  for (int i = 0; i < 200 && rows("sink-inputs").size() <= before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return player;
}

// The backend CTest names: libpulse ("pulse") or native PipeWire ("pipewire").
inline std::unique_ptr<CaptureBackend> backend_under_test() {
  return env("GLOWBEAT_CAPTURE_UNDER_TEST") == "pipewire" ? make_pipewire_capture() : make_pulse_capture();
}

// Every frame and every word of muting a capture gave, with when it came.
class FrameLog {
 public:
  struct Frame {
    Clock::time_point at;
    int level;  // of the centred tone's bin
    double rate;
  };
  struct Muting {
    Clock::time_point at;
    bool muted;
  };

  FrameCallback frames() {
    return [this](SpectrumFrame&& frame, double rate) {
      {
        std::lock_guard guard(lock);
        seen.push_back({Clock::now(), static_cast<int>(frame[kCentredBin]), rate});
      }
      arrived.notify_all();
    };
  }
  MutedCallback muting() {
    return [this](bool muted) {
      {
        std::lock_guard guard(lock);
        told.push_back({Clock::now(), muted});
      }
      arrived.notify_all();
    };
  }

  // Waits until `holds` is true of the frames and the muting.
  bool wait(Clock::duration timeout,
            const std::function<bool(const std::vector<Frame>&, const std::vector<Muting>&)>& holds) {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, timeout, [&] { return holds(seen, told); });
  }
  bool wait_for_frames(std::size_t count, Clock::duration timeout) {
    return wait(timeout, [&](const auto& f, const auto&) { return f.size() >= count; });
  }

  std::vector<Frame> all() {
    std::lock_guard guard(lock);
    return seen;
  }
  std::vector<Muting> muting_told() {
    std::lock_guard guard(lock);
    return told;
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return seen.size();
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Frame> seen;
  std::vector<Muting> told;
};

// What a test measured, for the record; never a pass or fail.
inline void figure(const std::string& what, double value, const char* unit) {
  std::printf("[ figure   ] %s: %.3f %s\n", what.c_str(), value, unit);
  ::testing::Test::RecordProperty(what, std::to_string(value));
}

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits until `holds`, up to `timeout`.
inline bool within_time(Clock::duration timeout, const std::function<bool()>& holds) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!holds()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A null output of the test server at `rate`, made by pactl, gone with this.
class NullOutput {
 public:
  NullOutput(std::string name, int rate) : sink(std::move(name)) {
    module = trimmed(output_of("pactl load-module module-null-sink rate=" + std::to_string(rate) +
                               " channels=2 format=float32le sink_name=" + sink));
  }
  ~NullOutput() {
    if (!module.empty() && std::system(("pactl unload-module " + module + " >/dev/null 2>&1").c_str()) != 0) {
      module.clear();
    }
  }
  NullOutput(const NullOutput&) = delete;
  NullOutput& operator=(const NullOutput&) = delete;
  bool made() const { return !module.empty(); }
  const std::string& name() const { return sink; }
  bool become_default() const { return std::system(("pactl set-default-sink " + sink).c_str()) == 0; }

 private:
  std::string sink;
  std::string module;
};

}  // namespace glowbeat::testing
