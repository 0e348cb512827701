// Sound to screen: how long after a sound is heard Glowbeat's window shows
// it, the window's pixels watched directly. A private audio server's
// default output plays silence with a burst of loud white noise every 1.5 s
// through a small buffer; each burst is heard when its first sample is
// written plus the latency the stream reports. One row of the screen across
// the plot, at the row's level (1/6-octave bands), is read every half
// millisecond; the burst shows when most of the row turns. Beside it: the
// floor the analysis sets (the same bursts through the analyzer offline, at
// every offset against the hop), the same from when the output's monitor
// carried each burst (where the player's reported latency is no guide:
// PipeWire's PulseAudio server), where the time goes on the way (the
// frame's arrival at the page, its drawing, WebKit's picture reaching GTK,
// GTK's frame taking it, its upload and the X server; the window's own
// stamps come from bench/latency/paint_trace.cpp, preloaded), and cava in
// an xterm on the same monitor in the same run. Run it through bench/latency/sound-to-screen, which brings
// a desktop. It prints figures and never fails on a slow machine; it exits
// non-zero only when it could not measure at all.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/percentile.h"
#include "bench/app/probed_page.h"
#include "bench/latency/analysis_floor.h"
#include "bench/latency/burst_player.h"
#include "bench/latency/monitor_watch.h"
#include "bench/latency/row_watch.h"
#include "tests/app/app_layout.h"
#include "tests/app/audio_server.h"
#include "tests/app/child_process.h"
#include "tests/app/page_harness.h"
#include "tests/app/x11_desktop.h"

namespace glowbeat::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppLayout;
using testing::AudioServer;
using testing::ChildProcess;
using testing::PageHarness;
using testing::PageReport;
namespace x11 = testing::x11;

constexpr int kWidth = 1060;
constexpr int kHeight = 690;
// The page's scale (page/bands.js): 0 dB at the plot's top, -90 at its foot.
constexpr double kTopDb = 0;
constexpr double kFloorDb = -90;
// Most of the row must turn: white noise lifts every band at once, while a
// held peak falling through the row crosses a few at a time.
constexpr double kTurnedShare = 0.3;
// cava's bars are watched this far up the terminal, from its foot.
constexpr double kCavaRowUp = 0.125;

struct Options {
  std::vector<std::string> servers = {"pulseaudio", "pipewire"};
  std::vector<int> rates = {44100, 48000, 96000};
  int bursts = 40;
  double level_db = -60;
  double buffer_ms = 10;
  bool cava = true;
  // At 48 kHz, through a tunnel with a buffer this long (see FarOutput);
  // below zero, the server's own output.
  double tunnel_ms = -1;
};

double steady_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wall clock less steady clock, in ms: the page stamps on the wall clock.
double wall_ahead_ms() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const double steady = steady_ms();
  return static_cast<double>(wall.tv_sec) * 1000.0 + static_cast<double>(wall.tv_nsec) / 1e6 - steady;
}

struct Spread {
  double p50 = NAN, p95 = NAN;
  std::size_t n = 0;
};
Spread spread(const std::vector<double>& values) {
  std::vector<double> valid;
  for (double v : values) {
    if (!std::isnan(v)) valid.push_back(v);
  }
  if (valid.empty()) return {};
  return {percentile(valid, 50), percentile(valid, 95), valid.size()};
}

// For each burst, how long after it was heard the first onset came that
// falls within its reach; NaN where none did.
std::vector<double> delays(const std::vector<BurstPlayer::Burst>& bursts, const std::vector<double>& onsets) {
  std::vector<double> out;
  for (const auto& burst : bursts) {
    double found = NAN;
    for (double at : onsets) {
      if (at >= burst.heard - 30 && at <= burst.heard + 600) {
        found = at - burst.heard;
        break;
      }
    }
    out.push_back(found);
  }
  return out;
}

// The probe's "onset ARRIVED BEGAN DRAWN", on the steady clock.
struct PageOnset {
  double arrived = 0, began = 0, drawn = 0;
};
std::vector<PageOnset> page_onsets(const PageReport& report, double wall_ahead) {
  std::vector<PageOnset> out;
  for (const std::string& line : report.lines) {
    std::istringstream in(line);
    std::string kind;
    PageOnset o;
    if (!(in >> kind) || kind != "onset" || !(in >> o.arrived >> o.began >> o.drawn)) continue;
    o.arrived -= wall_ahead;
    o.began -= wall_ahead;
    o.drawn -= wall_ahead;
    out.push_back(o);
  }
  return out;
}

std::optional<PageOnset> page_onset_for(const BurstPlayer::Burst& burst,
                                        const std::vector<PageOnset>& onsets) {
  for (const auto& o : onsets) {
    if (o.arrived >= burst.heard - 30 && o.arrived <= burst.heard + 600) return o;
  }
  return std::nullopt;
}

// The window process's stamps (bench/latency/paint_trace.cpp), by kind.
using PaintTrace = std::map<std::string, std::vector<double>>;
PaintTrace read_paint_trace(const fs::path& file, pid_t pid) {
  PaintTrace out;
  std::ifstream in(file);
  pid_t from = 0;
  std::string what;
  double at = 0;
  while (in >> from >> what >> at) {
    if (from == pid) out[what].push_back(at);
  }
  return out;
}

// The first stamp of `kind` at or after `from`; NaN if none within 200 ms.
double first_after(const PaintTrace& trace, const std::string& kind, double from) {
  const auto found = trace.find(kind);
  if (found == trace.end() || std::isnan(from)) return NAN;
  for (double at : found->second) {
    if (at >= from) return at - from < 200 ? at : NAN;
  }
  return NAN;
}

void print_spread(const char* what, const std::vector<double>& values, std::size_t of) {
  const Spread s = spread(values);
  std::printf("    %-44s p50 %6.1f ms  p95 %6.1f ms  (%zu of %zu)\n", what, s.p50, s.p95, s.n, of);
}

// cava in an xterm beside the window, on the output's monitor; its default
// smoothing, its default frame rate.
std::unique_ptr<ChildProcess> start_cava(const AudioServer& server, const fs::path& dir) {
  const fs::path config = dir / "cava.conf";
  std::FILE* f = std::fopen(config.c_str(), "w");
  if (f == nullptr) return nullptr;
  std::fputs("[input]\nmethod = pulse\nsource = auto\n[output]\nmethod = ncurses\n", f);
  std::fclose(f);
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"xterm", "-geometry", "100x30+1100+40", "-e", "cava", "-p", config.string()},
      testing::EnvironmentChanges{{"PULSE_SERVER", server.pulse_server()}}, dir / "cava");
}

bool on_path(const std::string& program) {
  return testing::run({"sh", "-c", "command -v " + program}).status == 0;
}

struct Plot {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Plot> find_plot(PageHarness& harness, x11::WindowId window) {
  const std::size_t from = harness.report().lines.size();
  harness.command(R"({"do":"plot"})");
  std::string line;
  harness.wait_until(
      [&](const PageReport& r) {
        for (std::size_t i = from; i < r.lines.size(); ++i) {
          if (r.lines[i].rfind("plot ", 0) == 0) {
            line = r.lines[i];
            return true;
          }
        }
        return false;
      },
      5s);
  const auto g = x11::geometry(window);
  std::istringstream in(line);
  std::string kind;
  double left = 0, top = 0, width = 0, height = 0, dpr = 1;
  if (!g || !(in >> kind >> left >> top >> width >> height >> dpr)) return std::nullopt;
  return Plot{g->x + static_cast<int>(std::lround(left * dpr)),
              g->y + static_cast<int>(std::lround(top * dpr)), static_cast<int>(width * dpr),
              static_cast<int>(height * dpr)};
}

// An output heard later than its monitor carries the sound, and the default
// while it exists: a tunnel into the server's own output through a buffer
// `ms` long, which reports about twice that as its latency (the stream's
// buffer in the server it plays to and its own); none long, the server's
// own output. PulseAudio only: PipeWire's outputs that keep time
// hold no latency set on them, and the one that does (a card's driver on
// ALSA's null device, see tests/capture/pipewire_capture_test.cpp) keeps
// no time.
class FarOutput {
 public:
  static constexpr const char* kName = "glowbeat_bench_far";
  FarOutput(const AudioServer& server, double ms) : server(server) {
    if (ms <= 0) return;
    module = server.pactl(
        {"load-module", "module-tunnel-sink", "latency_msec=" + std::to_string(static_cast<int>(ms)),
         "server=" + server.pulse_server(), "sink=glowbeat_test_out", std::string("sink_name=") + kName});
    while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
    if (!module.empty()) server.pactl({"set-default-sink", kName});
  }
  ~FarOutput() {
    if (!module.empty()) server.pactl({"unload-module", module});
  }
  FarOutput(const FarOutput&) = delete;
  FarOutput& operator=(const FarOutput&) = delete;
  bool ready(double ms) const { return ms <= 0 || !module.empty(); }

 private:
  const AudioServer& server;
  std::string module;
};

// The bursts at one rate, Glowbeat already capturing the default output.
void measure_rate(const Options& options, const std::string& kind, AudioServer& server, PageHarness& harness,
                  const Plot& plot, const fs::path& dir, int rate, pid_t app) {
  const std::string sink = "glowbeat_bench_" + std::to_string(rate);
  if (rate != 48000) {
    server.pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=" + std::to_string(rate),
                  "channels=2", "format=float32le"});
    server.pactl({"set-default-sink", sink});
  } else {
    server.pactl({"set-default-sink", "glowbeat_test_out"});
  }
  std::unique_ptr<FarOutput> far;
  if (rate == 48000 && options.tunnel_ms >= 0) {
    if (kind != "pulseaudio") {
      std::printf("  %d Hz: no tunnel on %s (see FarOutput)\n", rate, kind.c_str());
      return;
    }
    far = std::make_unique<FarOutput>(server, options.tunnel_ms);
    if (!far->ready(options.tunnel_ms)) {
      std::printf("  %d Hz: could not make a tunnel\n", rate);
      return;
    }
  }
  harness.pass(2s);  // the capture follows the default output

  std::unique_ptr<ChildProcess> cava;
  const bool with_cava = options.cava && on_path("cava") && on_path("xterm");
  if (with_cava) {
    cava = start_cava(server, dir);
    harness.pass(2s);
  }
  const int row_y =
      plot.y + static_cast<int>(plot.height * (kTopDb - options.level_db) / (kTopDb - kFloorDb));
  std::vector<RowWatch::Span> spans = {{plot.x + plot.width / 20, row_y, plot.width * 9 / 10}};
  // xterm at +1100+40, 100x30 cells of its default 6x13 font.
  if (with_cava) spans.push_back({1100 + 30, 40 + static_cast<int>(30 * 13 * (1 - kCavaRowUp)), 540});
  RowWatch watch(spans, kTurnedShare);
  if (!watch.failure().empty()) {
    std::printf("  %d Hz: cannot read the screen: %s\n", rate, watch.failure().c_str());
    return;
  }
  harness.pass(300ms);
  watch.rest_now();

  setenv("PULSE_SERVER", server.pulse_server().c_str(), 1);
  BurstPlayer::Options play;
  play.rate = rate;
  play.buffer_ms = options.buffer_ms;
  const std::size_t lines_from = harness.report().lines.size();
  std::vector<BurstPlayer::Burst> bursts;
  std::vector<float> burst;
  std::vector<double> in_monitor;
  {
    MonitorWatch monitor(rate, options.buffer_ms);
    harness.pass(300ms);
    BurstPlayer player(play);
    const double end = steady_ms() + (options.bursts + 0.5) * (play.every_ms + 30);
    while (steady_ms() < end && player.failure().empty()) harness.pass(100ms);
    if (!player.failure().empty()) std::printf("  %d Hz: %s\n", rate, player.failure().c_str());
    bursts = player.bursts();
    burst = player.burst();
    harness.pass(100ms);
    if (!monitor.failure().empty()) std::printf("  %d Hz: %s\n", rate, monitor.failure().c_str());
    in_monitor = monitor.onsets();
  }
  harness.pass(700ms);  // the last burst on its way to the screen
  const double wall_ahead = wall_ahead_ms();
  const std::vector<double> shown = delays(bursts, watch.onsets(0));

  PageReport report = harness.report();
  report.lines.erase(report.lines.begin(), report.lines.begin() + static_cast<long>(lines_from));
  const std::vector<PageOnset> onsets = page_onsets(report, wall_ahead);
  const PaintTrace trace = read_paint_trace(dir / "paint-trace", app);
  // Heard as the monitor carried it, for each burst: the first sound in the
  // monitor after the burst's first sample was written.
  std::vector<double> monitor_shown, monitor_page, reported_error;
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    const double written = bursts[i].heard - bursts[i].latency;
    double at = NAN;
    for (double t : in_monitor) {
      if (t >= written - 5 && t <= written + 300) {
        at = t;
        break;
      }
    }
    reported_error.push_back(bursts[i].heard - at);
    monitor_shown.push_back(bursts[i].heard + shown[i] - at);
    const auto o = page_onset_for(bursts[i], onsets);
    monitor_page.push_back(o ? o->arrived - at : NAN);
  }
  std::vector<double> to_page, to_frame, drawing, to_screen, after_arrival, to_gtk, to_gtk_frame, to_x,
      x_to_screen, latency, from_written;
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    latency.push_back(bursts[i].latency);
    from_written.push_back(shown[i] + bursts[i].latency);
    const auto o = page_onset_for(bursts[i], onsets);
    if (!o) continue;
    to_page.push_back(o->arrived - bursts[i].heard);
    to_frame.push_back(o->began - o->arrived);
    drawing.push_back(o->drawn - o->began);
    if (std::isnan(shown[i])) continue;
    to_screen.push_back(shown[i] - (o->drawn - bursts[i].heard));
    after_arrival.push_back(shown[i] - (o->arrived - bursts[i].heard));
    // The window's way: WebKit's picture reaching GTK, GTK's next frame
    // taking it, cairo's upload sent, and the X server showing it.
    const double asked = first_after(trace, "queue_draw", o->drawn);
    const double taken = first_after(trace, "snapshot", asked);
    const double sent = first_after(trace, "flushed", taken);
    to_gtk.push_back(asked - o->drawn);
    to_gtk_frame.push_back(taken - asked);
    to_x.push_back(sent - taken);
    x_to_screen.push_back(shown[i] + bursts[i].heard - sent);
  }
  const std::vector<double> floor = analysis_floor(burst, rate, options.level_db, 64);
  const Spread s = spread(shown), fl = spread(floor);

  std::printf("  %d Hz, %zu bursts, the stream's reported latency p50 %.1f ms; screen read %.0f times/s\n",
              rate, bursts.size(), spread(latency).p50, watch.reads_per_second());
  print_spread("Glowbeat: heard to shown", shown, bursts.size());
  print_spread("Glowbeat: the monitor's sound to shown", monitor_shown, bursts.size());
  const bool held = far && options.tunnel_ms > 0;
  if (held) {
    std::printf("    the output heard %.0f ms later than its monitor carries the sound\n", options.tunnel_ms);
  }
  print_spread("  written to shown (the stream's latency and this)", from_written, bursts.size());
  std::printf("    %-44s p50 %6.1f ms  p95 %6.1f ms\n", "the analysis's floor (offline, 64 offsets)", fl.p50,
              fl.p95);
  std::printf("    %-44s p50 %6.1f ms\n", "the program's share (shown - floor)", s.p50 - fl.p50);
  std::printf("    %-44s p50 %6.1f ms\n", "the share from the monitor's sound",
              spread(monitor_shown).p50 - fl.p50);
  print_spread("  heard (reported) less the monitor's sound", reported_error, bursts.size());
  if (held) {
    // The probe notes the animation frame after a frame's arrival, not
    // after its wait.
    std::printf("    the stages: not measured while frames wait for the output\n");
  } else {
    print_spread("  the monitor's sound to the page's frame", monitor_page, bursts.size());
    print_spread("  heard to the frame's arrival at the page", to_page, bursts.size());
    print_spread("  its arrival to shown", after_arrival, bursts.size());
    print_spread("  arrival to drawn (at once, or by a frame)", to_frame, bursts.size());
    print_spread("  the page's drawing (by a frame)", drawing, bursts.size());
    print_spread("  drawn to the screen (WebKit, GTK, X)", to_screen, bursts.size());
    if (!trace.empty()) {
      print_spread("    drawn to WebKit's picture reaching GTK", to_gtk, bursts.size());
      print_spread("    to GTK's next frame taking it", to_gtk_frame, bursts.size());
      print_spread("    GTK's frame drawn and sent to X", to_x, bursts.size());
      print_spread("    sent to shown (the X server)", x_to_screen, bursts.size());
    }
  }
  if (with_cava) {
    print_spread("cava in xterm: heard to shown", delays(bursts, watch.onsets(1)), bursts.size());
  } else if (options.cava) {
    std::printf("    cava: not measured (cava or xterm is not installed)\n");
  }
  std::fflush(stdout);
  if (cava) cava->stop();
}

void measure_server(const Options& options, const std::string& kind) {
  char name[] = "/tmp/glowbeat-latency-XXXXXX";
  const fs::path dir = mkdtemp(name);
  AudioServer server(dir / "server", kind);
  if (!server.started()) {
    std::printf("%s: no server (skipped)\n", kind.c_str());
    return;
  }
  std::printf("%s:\n", kind.c_str());
  PageHarness harness;
  AppLayout layout(harness.port(), false);
  put_probed_page(layout, fs::path(GLOWBEAT_REAL_PAGE), harness.port(), GLOWBEAT_LATENCY_PROBE);
  testing::EnvironmentChanges environment = layout.environment(server.pulse_server());
  environment["LD_PRELOAD"] = GLOWBEAT_PAINT_TRACE_LIBRARY;
  environment["GLOWBEAT_PAINT_TRACE"] = (dir / "paint-trace").string();
  ChildProcess app({layout.program().string()}, environment, layout.root() / "glowbeat");
  if (!harness.wait_until([](const PageReport& r) { return r.ready > 0; }, 30s)) {
    std::printf("  the page never came up\n%s", app.standard_error().c_str());
    return;
  }
  auto window = x11::find_window(app.pid(), 10s);
  if (!window) {
    // Where the window does not carry the process's id (GTK leaves it off
    // when it believes it runs in a sandbox), by its title.
    std::istringstream found(
        testing::run({"xdotool", "search", "--onlyvisible", "--name", "^Glowbeat$"}).out);
    if (x11::WindowId id = 0; found >> id) window = id;
  }
  if (!window) {
    std::printf("  no window\n");
    return;
  }
  x11::resize(*window, kWidth, kHeight);
  harness.command(R"({"do":"click","selector":"#views button[data-view=\"bands\"]"})");
  harness.command(R"({"do":"click","selector":"#band-widths button[data-bands=\"6\"]"})");
  harness.command(R"({"do":"post","body":"start"})");
  harness.pass(2s);
  const auto plot = find_plot(harness, *window);
  if (!plot) {
    std::printf("  could not find the plot\n");
    return;
  }
  std::printf("  plot %dx%d at %d,%d; the row at %.0f dB\n", plot->width, plot->height, plot->x, plot->y,
              options.level_db);
  for (int rate : options.rates) measure_rate(options, kind, server, harness, *plot, dir, rate, app.pid());
  harness.command(R"({"do":"post","body":"stop"})");
  harness.pass(300ms);
  std::error_code error;
  fs::remove_all(dir, error);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace
}  // namespace glowbeat::bench

int main(int argc, char** argv) {
  glowbeat::bench::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (flag == "--no-cava") {
      options.cava = false;
      continue;
    }
    ++i;
    if (flag == "--bursts") options.bursts = std::max(1, std::atoi(value));
    if (flag == "--servers") options.servers = glowbeat::bench::split(value);
    if (flag == "--level") options.level_db = std::atof(value);
    if (flag == "--buffer-ms") options.buffer_ms = std::atof(value);
    if (flag == "--tunnel-ms") options.tunnel_ms = std::max(0.0, std::atof(value));
    if (flag == "--rates") {
      options.rates.clear();
      for (const auto& r : glowbeat::bench::split(value)) options.rates.push_back(std::atoi(r.c_str()));
    }
  }
  std::printf("Sound to screen: %d bursts of white noise a rate, every 1.5 s, through a %.0f ms buffer\n",
              options.bursts, options.buffer_ms);
  for (const auto& kind : options.servers) glowbeat::bench::measure_server(options, kind);
  return 0;
}
