// What full screen leaves behind: Glowbeat's real window and page with a tone
// playing, the resident memory of each of its processes before full screen,
// in full screen, and each second for 10 s after leaving it. Run it on a
// desktop of its own at the screen size to measure, e.g.
//   GLOWBEAT_SCREEN=3840x2160 scripts/desktop-session build/bench/app/glowbeat_app_full_screen_memory_bench
// with --view bands|line|spectrogram (bands unless told) and --full-seconds N.
// It prints figures and never fails on a slow machine; it exits non-zero only
// when it could not measure at all.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/app/probed_page.h"
#include "bench/app/process_cpu.h"
#include "bench/app/resident_mappings.h"
#include "tests/app/app_layout.h"
#include "tests/app/audio_server.h"
#include "tests/app/child_process.h"
#include "tests/app/page_harness.h"
#include "tests/app/x11_desktop.h"

namespace glowbeat::bench {
namespace {

using namespace std::chrono_literals;
using testing::AppLayout;
using testing::AudioServer;
using testing::ChildProcess;
using testing::PageHarness;
using testing::PageReport;

// Within this much of where it was counts as given back.
constexpr double kGivenBackMiB = 30;
constexpr int kAfterSeconds = 10;

// Resident MiB of each process, named without its id: the window's own
// process and the page's are one each.
std::map<std::string, double> resident(pid_t pid) {
  std::map<std::string, double> out;
  for (const auto& [key, m] : memory_of(pid)) {
    const std::string name = key.substr(0, key.rfind(" ("));
    if (m.resident >= 1) out[name] += m.resident;
  }
  return out;
}

// Each process's mappings, keyed as resident() names the process.
std::map<std::string, std::map<std::string, long>> mappings(pid_t pid) {
  std::map<std::string, std::map<std::string, long>> out;
  for (const auto& [key, m] : memory_of(pid)) {
    const auto open = key.rfind(" (");
    const pid_t process = static_cast<pid_t>(std::atol(key.c_str() + open + 2));
    if (m.resident >= 1) out[key.substr(0, open)] = resident_mappings(process);
  }
  return out;
}

// The kinds of resident memory of process `pid`, in MiB, as /proc tells them.
std::string kinds_of_resident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string out;
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Rss")) continue;
    const auto colon = line.find(':');
    out += (out.empty() ? "" : " ") + line.substr(3, colon - 3) + " " +
           std::to_string(std::stol(line.substr(colon + 1)) / 1024);
  }
  return out;
}

int run(int full_seconds, const std::string& view) {
  char folder[] = "/tmp/glowbeat-bench-audio-XXXXXX";
  AudioServer server(mkdtemp(folder));
  if (!server.started()) {
    std::fprintf(stderr, "bench: no audio server\n");
    return 1;
  }
  server.play_tone(1000);
  PageHarness harness;
  AppLayout layout(harness.port(), false);
  put_probed_page(layout, GLOWBEAT_REAL_PAGE, harness.port());
  ChildProcess app({layout.program().string()}, layout.environment(server.pulse_server()),
                   layout.root() / "glowbeat");
  if (!harness.wait_until([](const PageReport& r) { return r.ready > 0; }, 30s)) {
    std::fprintf(stderr, "bench: the page never came up\n%s", app.standard_error().c_str());
    return 1;
  }
  if (const auto screen = testing::x11::screen())
    std::printf("screen %dx%d, %s\n", screen->width, screen->height, view.c_str());
  harness.command(R"({"do":"click","selector":"#views button[data-view=\")" + view + R"(\"]"})");
  harness.command(R"({"do":"post","body":"start"})");
  harness.pass(6s);  // the first frames, the drawing warmed up, the page's start-up settled
  const auto before = resident(app.pid());
  const std::string kinds_before = kinds_of_resident(app.pid());
  const auto maps_before = mappings(app.pid());

  harness.command(R"({"do":"post","body":"full"})");
  harness.pass(std::chrono::seconds(full_seconds));
  const auto full = resident(app.pid());
  const auto maps_full = mappings(app.pid());
  harness.command(R"({"do":"post","body":"full"})");

  std::vector<std::map<std::string, double>> after;
  for (int second = 1; second <= kAfterSeconds; ++second) {
    harness.pass(1s);
    after.push_back(resident(app.pid()));
  }
  const auto maps_after = mappings(app.pid());
  std::printf("resident MiB: before full screen, in full screen, 1..%d s after leaving it\n", kAfterSeconds);
  for (const auto& [name, was] : before) {
    std::printf("  %-16s %6.0f  %6.0f ", name.c_str(), was, full.count(name) ? full.at(name) : 0.0);
    int back_at = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      const double now = after[i].count(name) ? after[i].at(name) : 0.0;
      std::printf(" %5.0f", now);
      if (back_at == 0 && now - was <= kGivenBackMiB) back_at = static_cast<int>(i) + 1;
      if (back_at != 0 && now - was > kGivenBackMiB) back_at = 0;
    }
    const double last = after.back().count(name) ? after.back().at(name) : 0.0;
    if (back_at != 0) {
      std::printf("  | %+.0f after %d s; within %.0f MiB from %d s\n", last - was, kAfterSeconds,
                  kGivenBackMiB, back_at);
    } else {
      std::printf("  | %+.0f after %d s; NOT within %.0f MiB\n", last - was, kAfterSeconds, kGivenBackMiB);
    }
  }
  std::printf("  the window's own process, before and %d s after: %s; %s\n", kAfterSeconds,
              kinds_before.c_str(), kinds_of_resident(app.pid()).c_str());
  // Where it is: each mapping that grew or shrank by a MiB or more, in full
  // screen and 10 s after, against before.
  for (const auto& [name, was] : maps_before) {
    if (!maps_full.count(name) || !maps_after.count(name)) continue;
    std::printf("  %s, in full screen against before:\n%s", name.c_str(),
                mapping_changes(was, maps_full.at(name), 1024, "    ").c_str());
    std::printf("  %s, %d s after against before:\n%s", name.c_str(), kAfterSeconds,
                mapping_changes(was, maps_after.at(name), 1024, "    ").c_str());
  }
  harness.command(R"({"do":"post","body":"stop"})");
  harness.pass(500ms);
  return 0;
}

}  // namespace
}  // namespace glowbeat::bench

int main(int argc, char** argv) {
  int full_seconds = 8;
  std::string view = "bands";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--full-seconds") full_seconds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--view") view = argv[i + 1];
  }
  return glowbeat::bench::run(full_seconds, view);
}
