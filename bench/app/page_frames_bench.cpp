// Whole-program figures with a real audio server and the real page: how
// many frames reach the page a second, how evenly, and what the native
// process spends on it. Run on a desktop of its own:
//   scripts/desktop-session build/bench/app/glowbeat_app_page_bench [--seconds 30] [--noise FILE]
// It prints figures and never fails on a slow machine; it exits non-zero only
// when it could not measure at all.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/app/percentile.h"
#include "bench/app/probed_page.h"
#include "bench/app/process_cpu.h"
#include "tests/app/app_layout.h"
#include "tests/app/audio_server.h"
#include "tests/app/child_process.h"
#include "tests/app/page_harness.h"

namespace glowbeat::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppLayout;
using testing::AudioServer;
using testing::ChildProcess;
using testing::PageHarness;
using testing::PageReport;

// One frame for each 1024 samples at 48 kHz. It is only the goal printed beside the measured rate;
// a run that misses it still returns 0.
constexpr double kExpectedRate = 48000.0 / 1024.0;  // 46.875 frames a second

// Percentages of one core, so a figure can pass 100. total is the sum of main, analysis, audio_io
// and other; page_processes stays outside it.
struct CpuShare {
  double total = 0;
  double main = 0;      // the main thread: hand-over, page calls, GTK
  double analysis = 0;  // the tap's queue: the analyzer
  double audio_io = 0;  // libpulse's thread: the record stream
  double other = 0;
  std::map<std::string, double> by_thread;
  double page_processes = 0;  // WebKit's processes: the page drawing
};

// Turns two snapshots into percentages: a thread at 1.20 s before and 1.50 s after, over 10 s,
// gives 100 * 0.30 / 10 = 3. A thread found only in after started in between and counts from 0;
// one found only in before has ended and is left out.
CpuShare share(const CpuTimes& before, const CpuTimes& after, pid_t pid, double seconds) {
  CpuShare s;
  for (const auto& [key, used] : after.threads) {
    const auto it = before.threads.find(key);
    const double percent = 100.0 * (used - (it == before.threads.end() ? 0 : it->second)) / seconds;
    s.total += percent;
    const std::string name = thread_name(key);
    s.by_thread[name] += percent;
    // On Linux the main thread's id equals the process id. The slash keeps pid 234 from matching a
    // key that ends in 1234.
    if (key.ends_with("/" + std::to_string(pid))) {
      s.main += percent;
    } else if (name == "glowbeat.signal") {
      s.analysis += percent;
    } else if (name == "glowbeat.pulse" || name == "threaded-ml") {
      s.audio_io += percent;
    } else {
      s.other += percent;
    }
  }
  for (const auto& [key, used] : after.descendants) {
    const auto it = before.descendants.find(key);
    s.page_processes += 100.0 * (used - (it == before.descendants.end() ? 0 : it->second)) / seconds;
  }
  return s;
}

CpuShare measure(PageHarness& harness, pid_t pid, std::chrono::seconds time) {
  const CpuTimes before = cpu_times(pid);
  harness.pass(time);
  return share(before, cpu_times(pid), pid, static_cast<double>(time.count()));
}

int run(int seconds, const fs::path& source, const fs::path& noise) {
  char name[] = "/tmp/glowbeat-bench-audio-XXXXXX";
  AudioServer server(mkdtemp(name));
  if (!server.started() || (noise.empty() && !server.play_tone(1000))) {
    std::fprintf(stderr, "bench: no audio server\n");
    return 1;
  }
  PageHarness harness;
  AppLayout layout(harness.port(), false);
  // A tone's bands stand still, and the page draws nothing new; noise keeps
  // every frame changing.
  std::unique_ptr<ChildProcess> playing;
  if (!noise.empty()) {
    playing = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", "while paplay \"$0\"; do :; done", noise.string()},
        testing::EnvironmentChanges{{"PULSE_SERVER", server.pulse_server()}}, layout.root() / "noise");
  }
  put_probed_page(layout, source, harness.port());
  ChildProcess app({layout.program().string()}, layout.environment(server.pulse_server()),
                   layout.root() / "glowbeat");
  if (!harness.wait_until([](const PageReport& r) { return r.ready > 0; }, 30s)) {
    std::fprintf(stderr, "bench: the page never came up\n%s", app.standard_error().c_str());
    return 1;
  }
  harness.pass(2s);  // let the page settle after loading

  const auto idle_time = std::chrono::seconds(std::min(seconds, 10));
  const CpuShare idle = measure(harness, app.pid(), idle_time);

  harness.command(R"({"do":"post","body":"start"})");
  harness.pass(3s);  // the first frame, and the page's drawing warmed up
  const std::size_t from = harness.report().lines.size();
  const CpuShare live = measure(harness, app.pid(), std::chrono::seconds(seconds));
  harness.pass(1500ms);  // the probe's last batch
  const std::vector<double> stamps = numbers_in(harness.report().lines, from, "stamps");
  const std::vector<double> drawn = numbers_in(harness.report().lines, from, "drawn");
  harness.command(R"({"do":"post","body":"stop"})");

  if (stamps.size() < 2) {
    std::fprintf(stderr, "bench: no frames reached the page\n%s", app.standard_error().c_str());
    return 1;
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < stamps.size(); ++i) intervals.push_back(stamps[i] - stamps[i - 1]);
  const double span = (stamps.back() - stamps.front()) / 1000.0;
  const double rate = static_cast<double>(stamps.size() - 1) / span;

  std::printf("Glowbeat page delivery: %s, 48 kHz PulseAudio null output playing %s, %d s\n",
              source == fs::path(GLOWBEAT_REAL_PAGE) ? "the real page" : source.c_str(),
              noise.empty() ? "1 kHz" : noise.filename().c_str(), seconds);
  std::printf("  frames reaching the page: %.3f /s (%zu frames over %.1f s; goal %.3f +- 2 %%: %+.2f %%)\n",
              rate, stamps.size(), span, kExpectedRate, 100.0 * (rate / kExpectedRate - 1.0));
  // The probe reports once a second; the last report may fall after the
  // measurement, so the rate is over the reports themselves.
  double drawn_frames = 0;
  for (const double count : drawn) drawn_frames += count;
  if (!drawn.empty()) {
    std::printf("  frames the page drew: %.1f /s (over %zu s)\n",
                drawn_frames / static_cast<double>(drawn.size()), drawn.size());
  }
  std::printf(
      "  interval between frames: p50 %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms (goal p95 <= 40 ms)\n",
      percentile(intervals, 50), percentile(intervals, 95), percentile(intervals, 99),
      percentile(intervals, 100));
  std::printf(
      "  native process CPU (10 ms ticks), %% of one core: capturing %.2f, idle with the page loaded "
      "%.2f\n",
      live.total, idle.total);
  std::printf(
      "    while capturing: main thread %.2f (idle %.2f), analyzer queue %.2f, libpulse %.2f, other %.2f\n",
      live.main, idle.main, live.analysis, live.audio_io, live.other);
  std::printf(
      "    beyond the capture's own (all but analyzer queue and libpulse): %.2f, of which %.2f more than "
      "idle\n",
      live.total - live.analysis - live.audio_io, live.total - live.analysis - live.audio_io - idle.total);
  std::printf("  WebKit's processes (the page drawing), %% of one core: %.1f capturing, %.1f idle\n",
              live.page_processes, idle.page_processes);
  std::printf("  by thread while capturing:");
  for (const auto& [thread, percent] : live.by_thread) {
    if (percent >= 0.01) std::printf(" %s %.2f;", thread.c_str(), percent);
  }
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace glowbeat::bench

int main(int argc, char** argv) {
  int seconds = 30;
  std::filesystem::path page = GLOWBEAT_REAL_PAGE;
  std::filesystem::path noise;  // none: a 1 kHz tone
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--page") == 0) page = argv[i + 1];    // another page to compare with
    if (std::strcmp(argv[i], "--noise") == 0) noise = argv[i + 1];  // a sound file played over and over
  }
  return glowbeat::bench::run(seconds, page, noise);
}
