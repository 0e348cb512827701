// Glowbeat's capture as the program runs it, without the window: the
// backend named (or the one the program would choose), Tap and its
// analyzer, each frame counted and let go. bench/capture/sound_system runs it
// beside parec and cava and measures what each costs the sound system.
//
//   glowbeat_capture_listen pipewire|pulse|system SECONDS
//
// Prints "listening" once the capture runs, "resumed T" for the first frame
// after half a second without one (T: seconds since the epoch, as `date
// +%s.%N` gives them), and at the end how many frames came.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "capture/pipewire/pipewire_capture.h"
#include "capture/pulse/pulse_capture.h"
#include "capture/system_capture.h"
#include "capture/tap.h"

namespace {

using namespace std::chrono_literals;

double now_since_epoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "system";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  std::unique_ptr<glowbeat::CaptureBackend> backend = which == "pipewire" ? glowbeat::make_pipewire_capture()
                                                      : which == "pulse"  ? glowbeat::make_pulse_capture()
                                                                          : glowbeat::make_system_capture();
  glowbeat::Tap tap(*backend);
  std::atomic<std::size_t> frames{0};
  std::atomic<bool> failed{false};
  // The queue's alone.
  auto last = std::chrono::steady_clock::time_point{};
  tap.start(
      [&](glowbeat::SpectrumFrame&&, double) {
        const auto at = std::chrono::steady_clock::now();
        if (at - last > 500ms) std::printf("resumed %.6f\n", now_since_epoch());
        std::fflush(stdout);
        last = at;
        frames.fetch_add(1, std::memory_order_relaxed);
      },
      [&](const glowbeat::CaptureError& error) {
        std::fprintf(stderr, "capture: %s\n", error.message.c_str());
        failed = true;
      });
  tap.wait();
  if (failed) return 1;
  std::printf("listening\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  tap.stop();
  tap.wait();
  std::printf("frames %zu\n", frames.load());
  return 0;
}
