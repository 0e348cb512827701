// One capture backend beside parec, on the same monitor at the same time,
// against the server the environment names (PULSE_SERVER, PIPEWIRE_REMOTE):
// what each costs in CPU and how evenly its audio arrives. The backend is
// asked for blocks gathered to the analyzer's hop, as Tap asks. Its IO is
// stamped as audio comes from the server on its audio thread, its blocks as
// the queue runs them; parec's as its output is read. Prints figures; never
// fails on a slow machine.
//
//   glowbeat_capture_backend_bench pipewire|pulse [seconds]   (default 10)
//
// PAREC_LATENCY_MS sets the latency parec asks for (its default when unset:
// on PipeWire that is reads about 170 ms apart).

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/analyzer.h"
#include "bench/capture/interval_spread.h"
#include "bench/capture/thread_cpu.h"
#include "capture/pipewire/pipewire_capture.h"
#include "capture/pulse/pulse_capture.h"
#include "capture/serial_queue.h"

namespace glowbeat {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::Spread;
using bench::spread_of;
using bench::Threads;
using bench::threads_of;

// Arrival times and how much arrived, filled by one thread while the main
// thread only looks at the end.
struct Arrivals {
  std::mutex lock;
  std::vector<Clock::time_point> at;
  std::vector<std::size_t> frames;
  // Room for minutes of arrivals, so that adding on an audio thread does
  // not allocate.
  Arrivals() {
    at.reserve(1 << 16);
    frames.reserve(1 << 16);
  }
  void add(std::size_t n) {
    std::lock_guard guard(lock);
    at.push_back(Clock::now());
    frames.push_back(n);
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return at.size();
  }
};

struct Figures {
  Spread gaps;
  double frames_per_second = 0;
};

Figures figures_of(Arrivals& arrivals, Clock::time_point from, Clock::time_point to) {
  std::lock_guard guard(arrivals.lock);
  std::vector<double> gaps;
  std::size_t frames = 0;
  Clock::time_point last{};
  for (std::size_t i = 0; i < arrivals.at.size(); ++i) {
    if (arrivals.at[i] < from || arrivals.at[i] > to) continue;
    if (last != Clock::time_point{}) {
      gaps.push_back(std::chrono::duration<double, std::milli>(arrivals.at[i] - last).count());
      frames += arrivals.frames[i];
    }
    last = arrivals.at[i];
  }
  Figures f;
  f.gaps = spread_of(std::move(gaps));
  if (f.gaps.count > 0) f.frames_per_second = static_cast<double>(frames) / (f.gaps.total / 1000.0);
  return f;
}

// Percent of one core over `seconds` per thread name, and in all, leaving out
// the threads named in `skip`.
std::map<std::string, double> cpu_percent(const Threads& before, const Threads& after, double seconds,
                                          const std::vector<std::string>& skip, double& total) {
  std::map<std::string, double> by_name;
  total = 0;
  for (const auto& [tid, ns] : after.ns) {
    if (std::find(skip.begin(), skip.end(), tid) != skip.end()) continue;
    const auto was = before.ns.find(tid);
    const double used = 100.0 * (ns - (was == before.ns.end() ? 0 : was->second)) / 1e9 / seconds;
    by_name[after.names.at(tid)] += used;
    total += used;
  }
  return by_name;
}

std::string default_monitor() {
  std::string sink;
  if (FILE* pipe = popen("pactl get-default-sink", "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, pipe) != nullptr) sink = line;
    pclose(pipe);
  }
  while (!sink.empty() && (sink.back() == '\n' || sink.back() == ' ')) sink.pop_back();
  return sink.empty() ? "" : sink + ".monitor";
}

// parec on the monitor in 48 kHz float stereo, its output read here.
class Parec {
 public:
  explicit Parec(const std::string& monitor) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string device = "--device=" + monitor;
    std::vector<std::string> args{"parec",        device,         "--format=float32le",
                                  "--rate=48000", "--channels=2", "--raw"};
    if (const char* latency = std::getenv("PAREC_LATENCY_MS"))
      args.push_back(std::string("--latency-msec=") + latency);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fds[0];
    reader = std::thread([this] {
      reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
      std::vector<char> chunk(1 << 16);
      for (;;) {
        const ssize_t n = read(out, chunk.data(), chunk.size());
        if (n <= 0) break;
        arrivals.add(static_cast<std::size_t>(n) / (2 * sizeof(float)));
      }
    });
  }
  ~Parec() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
    if (out >= 0) close(out);
  }
  Parec(const Parec&) = delete;
  Parec& operator=(const Parec&) = delete;

  pid_t pid = -1;
  std::atomic<pid_t> reader_tid{0};
  Arrivals arrivals;

 private:
  int out = -1;
  std::thread reader;
};

void print(const char* who, const Figures& f, double cpu) {
  std::printf(
      "  %-9s cpu %5.2f %% of a core  io interval ms: p50 %5.2f  p95 %5.2f  max %6.2f  gaps over 30 ms: %zu"
      "  (%zu reads, %.0f frames/s)\n",
      who, cpu, f.gaps.p50, f.gaps.p95, f.gaps.max, f.gaps.over_30ms, f.gaps.count, f.frames_per_second);
}

int run(const std::string& path, double seconds) {
  const std::string monitor = default_monitor();
  if (monitor.empty()) {
    std::fprintf(stderr, "no default output\n");
    return 1;
  }
  std::unique_ptr<CaptureBackend> backend =
      path == "pipewire" ? make_pipewire_capture() : make_pulse_capture();
  SerialQueue queue("glowbeat.signal");
  Arrivals io;
  Arrivals blocks;
  std::atomic<bool> lost{false};
  Parec parec(monitor);
  if (parec.pid <= 0) {
    std::fprintf(stderr, "parec did not start\n");
    return 1;
  }
  const Clock::time_point begun = Clock::now();
  const Started started =
      backend->start(queue, CaptureHandlers{
                                .rate = [](double) {},
                                .block =
                                    [&](std::span<const float> samples, std::uint32_t channels) {
                                      blocks.add(samples.size() / std::max<std::uint32_t>(channels, 1));
                                    },
                                .lost = [&](const CaptureError&) { lost = true; },
                                .hop = static_cast<std::size_t>(Analyzer::kHop),
                                .arrived = [&](std::size_t frames) { io.add(frames); },
                            });
  const double start_ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
  if (started.error) {
    std::fprintf(stderr, "%s capture did not start: %s\n", path.c_str(), started.error->message.c_str());
    backend->stop();
    return 1;
  }
  // The figures begin once both deliver: an idle output may take a moment.
  for (int i = 0; i < 1000 && (blocks.count() < 10 || parec.arrivals.count() < 2); ++i)
    std::this_thread::sleep_for(10ms);

  const Clock::time_point from = Clock::now();
  const Threads ours_before = threads_of(getpid());
  const Threads parec_before = threads_of(parec.pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Threads ours_after = threads_of(getpid());
  const Threads parec_after = threads_of(parec.pid);
  const Clock::time_point to = Clock::now();
  backend->stop();
  const double wall = std::chrono::duration<double>(to - from).count();

  // Leaves out the thread that reads parec and this one, which sleeps.
  const std::vector<std::string> not_capture{std::to_string(parec.reader_tid.load()),
                                             std::to_string(getpid())};
  double ours = 0, theirs = 0;
  const auto by_thread = cpu_percent(ours_before, ours_after, wall, not_capture, ours);
  cpu_percent(parec_before, parec_after, wall, {}, theirs);

  const char* parec_latency = std::getenv("PAREC_LATENCY_MS");
  std::printf("%s path at %.0f Hz on %s over %.1f s (start took %.1f ms, parec latency %s)%s\n", path.c_str(),
              started.rate, monitor.c_str(), wall, start_ms, parec_latency ? parec_latency : "default",
              lost ? ", LOST during the run" : "");
  print("glowbeat", figures_of(io, from, to), ours);
  const Figures handed = figures_of(blocks, from, to);
  std::printf("  %-9s handed to the queue ms: p50 %5.2f  p95 %5.2f  max %6.2f  (%zu blocks)\n", "",
              handed.gaps.p50, handed.gaps.p95, handed.gaps.max, handed.gaps.count);
  print("parec", figures_of(parec.arrivals, from, to), theirs);
  std::printf("  glowbeat threads:");
  for (const auto& [name, percent] : by_thread) std::printf("  %s %.2f", name.c_str(), percent);
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace glowbeat

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  if ((path != "pipewire" && path != "pulse") || !(seconds > 0)) {
    std::fprintf(stderr, "usage: %s pipewire|pulse [seconds]\n", argv[0]);
    return 2;
  }
  return glowbeat::run(path, seconds);
}
