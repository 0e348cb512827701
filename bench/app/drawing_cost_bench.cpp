// What drawing costs: Glowbeat's real window beside a web analyzer in
// Chromium (audioMotion-analyzer, the peer), one after the other on the same
// X display, at the same window size, with 1/6-octave bands and their peaks,
// pink noise playing. For each: the CPU of all its processes and of the X
// server, the frames its page draws a second, the updates that reach the
// screen and their intervals, and the CPU per drawn frame; for Glowbeat also
// the cost at rest (capturing silence, and hidden) and its memory over time.
// Run it through bench/app/drawing-cost, which brings the peer and the noise
// and the desktop. It prints figures and never fails on a slow machine; it
// exits non-zero only when it could not measure at all.
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/app/percentile.h"
#include "bench/app/probed_page.h"
#include "bench/app/process_cpu.h"
#include "bench/app/screen_updates.h"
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

// The size given to the peer, on its command line and again by a resize. Glowbeat's window is not
// resized here; its geometry is printed instead, so that the two can be compared by eye.
constexpr int kWidth = 1060;
constexpr int kHeight = 690;

// Filled in main from pairs of flag and value. Only the noise file is required; the other fields
// have defaults that either work as they are or leave a part of the run out.
struct Options {
  int seconds = 20;
  double memory_minutes = 0;
  fs::path noise;
  fs::path peer_dir;                   // empty: no peer run
  fs::path shots;                      // empty: no screenshots
  fs::path page = GLOWBEAT_REAL_PAGE;  // another page to compare with
  std::string view = "bands";
};

// A running total since the processes started, so one value means little: measure takes it twice
// and uses the difference.
double total_seconds(const CpuTimes& times) {
  double sum = 0;
  for (const auto& [key, used] : times.threads) sum += used;
  for (const auto& [key, used] : times.descendants) sum += used;
  return sum;
}

// The threads of the process itself, without its descendants; total_seconds minus this is what the
// descendants used.
double own_seconds(const CpuTimes& times) {
  double sum = 0;
  for (const auto& [key, used] : times.threads) sum += used;
  return sum;
}

// The X server's process, as scripts/desktop-session tells it; 0 if unknown.
pid_t x_server() {
  // Text that is no number also ends up as 0, because atoi returns that, and is then treated like
  // an unset variable.
  const char* pid = std::getenv("GLOWBEAT_DESKTOP_X_PID");
  return pid == nullptr ? 0 : static_cast<pid_t>(std::atoi(pid));
}

// One measurement of a program on screen.
struct Figures {
  // The span as the clock saw it, not as it was asked for; the CPU, arrival and update rates are
  // divided by it.
  double seconds = 0;
  double own = 0;                    // cores: the program's first process
  double children = 0;               // cores: the processes it started (WebKit's, Chromium's)
  double x = 0;                      // cores: the X server
  double arrived = 0;                // frames reaching the page a second (Glowbeat's)
  double drawn = 0;                  // frames the page drew a second
  double updates = 0;                // updates reaching the screen a second
  double p50 = 0, p95 = 0, max = 0;  // ms between screen updates
  double total() const { return own + children + x; }
  // Cores are CPU seconds per second, so 1.5 cores at 30 drawn frames a second make 1000 * 1.5 /
  // 30 = 50 ms a frame. With no frame drawn it is 0, which compare takes as no result.
  double per_frame_ms() const { return drawn > 0 ? 1000.0 * total() / drawn : 0; }
};

// Reads the running CPU counters before and after a wait and turns the differences into cores. The
// program must already be warmed up and in the state to be measured, since whatever happens during
// the wait counts.
Figures measure(PageHarness& harness, pid_t pid, ScreenUpdates& screen, std::chrono::seconds time) {
  const pid_t xpid = x_server();
  const CpuTimes before = cpu_times(pid);
  const double x_before = xpid ? process_cpu_seconds(xpid) : 0;
  // The report's lines pile up over the harness's life, so this marks where the span begins and
  // keeps the reports of earlier phases out of the counts.
  const std::size_t from = harness.report().lines.size();
  // The result is dropped on purpose: updates gathered before the span must not count in it.
  screen.take();
  const auto start = std::chrono::steady_clock::now();
  harness.pass(time);
  const std::vector<double> updates = screen.take();
  const CpuTimes after = cpu_times(pid);
  const double x_after = xpid ? process_cpu_seconds(xpid) : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Figures f;
  f.seconds = seconds;
  f.own = (own_seconds(after) - own_seconds(before)) / seconds;
  // The descendants' share, as (total - own) after less (total - own) before. With total going
  // from 10 to 16 s and own from 4 to 6 s over 10 s, this is (16 - 6 - 10 + 4) / 10 = 0.4 cores.
  f.children =
      (total_seconds(after) - own_seconds(after) - total_seconds(before) + own_seconds(before)) / seconds;
  f.x = (x_after - x_before) / seconds;
  // The page reports its count once a second; the reports within the span
  // cover about as many seconds as it lasted.
  const std::vector<double> drawn = numbers_in(harness.report().lines, from, "drawn");
  // The mean of the reports, not their sum over the measured time, so one report more or less at
  // the edges hardly matters: 58, 60 and 62 give 60. Without a report the rate is 0.
  double frames = 0;
  for (double n : drawn) frames += n;
  f.drawn = drawn.empty() ? 0 : frames / static_cast<double>(drawn.size());
  // How many stamps came in is what counts here; their values are not used.
  f.arrived = static_cast<double>(numbers_in(harness.report().lines, from, "stamps").size()) / seconds;
  f.updates = static_cast<double>(updates.size()) / seconds;
  std::vector<double> intervals;
  // Starting at 1 pairs each update with the one before it: updates at 0, 16 and 50 ms give
  // intervals of 16 and 34. With none or one the loop does not run and the list stays empty.
  for (std::size_t i = 1; i < updates.size(); ++i) intervals.push_back(updates[i] - updates[i - 1]);
  f.p50 = percentile(intervals, 50);
  f.p95 = percentile(intervals, 95);
  f.max = percentile(intervals, 100);
  return f;
}

void print(const char* what, const Figures& f, const char* own_name, const char* children_name) {
  std::printf(
      "  %-34s CPU %.2f cores (%s %.2f, %s %.2f, X %.2f); drawn %.1f/s; screen updates %.1f/s, "
      "interval p50 %.1f p95 %.1f max %.1f ms; CPU per drawn frame %.1f ms; frames reaching the page "
      "%.1f/s\n",
      what, f.total(), own_name, f.own, children_name, f.children, f.x, f.drawn, f.updates, f.p50, f.p95,
      f.max, f.per_frame_ms(), f.arrived);
  // A run takes minutes, and output into a pipe or file is buffered in blocks; flushing shows each
  // result as soon as it exists and keeps it if the run is cut short.
  std::fflush(stdout);
}

// The started process and the largest of those it started (for Glowbeat:
// the native process and WebKit's page process) apart, since either could
// be the one that grows.
void print_memory(const char* what, pid_t pid, double minute) {
  double resident = 0, proportional = 0, own = 0, own_share = 0, child = 0, child_share = 0;
  // Names from memory_of are matched by their ending. The opening parenthesis belongs to the key
  // so that process 321 does not match a name ending in "(4321)".
  const std::string own_key = " (" + std::to_string(pid) + ")";
  for (const auto& [name, m] : memory_of(pid)) {
    resident += m.resident;
    proportional += m.proportional;
    if (name.ends_with(own_key)) {
      own = m.resident;
      own_share = m.proportional;
    } else if (m.resident > child) {
      // The largest child is chosen by resident size, and its share is taken from that same
      // process, so the two printed numbers belong together even if another child has a larger
      // share.
      child = m.resident;
      child_share = m.proportional;
    }
  }
  std::printf(
      "  %-6s %5.1f min: own process %.0f MiB resident (%.0f share); largest child (the page's) %.0f MiB "
      "resident (%.0f share); all processes %.0f MiB (sum of shares), %.0f MiB resident summed\n",
      what, minute, own, own_share, child, child_share, proportional, resident);
  std::fflush(stdout);
}

void screenshot(const Options& options, const std::string& name) {
  if (options.shots.empty()) return;
  fs::create_directories(options.shots);
  x11::screenshot(options.shots / (name + ".png"));
}

// Pink noise on the server's default output, the file played over and over.
std::unique_ptr<ChildProcess> play_noise(const AudioServer& server, const fs::path& noise,
                                         const fs::path& log) {
  // The path is passed as the shell's $0 and quoted there, so spaces in it do no harm. The loop
  // goes on while paplay succeeds and ends by itself once it fails.
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c", "while paplay \"$0\"; do :; done", noise.string()},
      testing::EnvironmentChanges{{"PULSE_SERVER", server.pulse_server()}}, log);
}

// The hidden figures stay at zero when no window was found, as that phase is then skipped.
struct GlowbeatFigures {
  Figures window, full, silent, hidden;
  bool ran = false;
};

// Takes one running instance through its phases in a fixed order: window, memory over time if
// asked for, full screen, silence, minimised. Each phase starts from the state the one before
// left, so moving one means checking the commands and waits around it.
GlowbeatFigures run_glowbeat(const Options& options, AudioServer& server, ScreenUpdates& screen) {
  GlowbeatFigures out;
  // The order of these locals matters: the layout needs the harness's port, and the noise and the
  // program write their logs below the layout's root. Destruction runs backwards, so the program
  // ends before the things it uses.
  PageHarness harness;
  AppLayout layout(harness.port(), false);
  put_probed_page(layout, options.page, harness.port());
  auto noise = play_noise(server, options.noise, layout.root() / "noise");
  ChildProcess app({layout.program().string()}, layout.environment(server.pulse_server()),
                   layout.root() / "glowbeat");
  if (!harness.wait_until([](const PageReport& r) { return r.ready > 0; }, 30s)) {
    std::fprintf(stderr, "bench: the page never came up\n%s", app.standard_error().c_str());
    return out;
  }
  // May be empty. Then the geometry lines and the minimised phase are left out, and the other
  // phases still run.
  const auto window = x11::find_window(app.pid());
  if (window) {
    if (const auto g = x11::geometry(*window)) {
      std::printf("Glowbeat: window %dx%d\n", g->width, g->height);
    }
  }
  // The backslashes survive the raw string because they are JSON's own escapes. With the view
  // "bands" the page gets the selector #views button[data-view="bands"].
  harness.command(R"({"do":"click","selector":"#views button[data-view=\")" + options.view + R"(\"]"})");
  harness.command(R"({"do":"click","selector":"#band-widths button[data-bands=\"6\"]"})");
  harness.command(R"({"do":"post","body":"start"})");
  harness.pass(4s);  // the first frames, the meters filled and the drawing warmed up
  const auto time = std::chrono::seconds(options.seconds);
  out.window = measure(harness, app.pid(), screen, time);
  print("window, pink noise", out.window, "native", "WebKit");
  screenshot(options, "glowbeat-window");

  if (options.memory_minutes > 0) {
    const auto total = std::chrono::duration<double, std::ratio<60>>(options.memory_minutes);
    // Twenty steps make twenty-one readings, the first at once and the last at the end: 10 minutes
    // give one every 30 s. There is no wait after the last reading.
    const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(total / 20);
    for (int i = 0; i <= 20; ++i) {
      print_memory("memory", app.pid(), options.memory_minutes * i / 20.0);
      if (i < 20) harness.pass(step);
    }
  }

  // The same message is sent again after the measurement to return to the window, which the silent
  // phase relies on.
  harness.command(R"({"do":"post","body":"full"})");
  harness.pass(4s);
  if (window) {
    if (const auto g = x11::geometry(*window))
      std::printf("Glowbeat: full screen %dx%d\n", g->width, g->height);
  }
  out.full = measure(harness, app.pid(), screen, time);
  print("full screen, pink noise", out.full, "native", "WebKit");
  screenshot(options, "glowbeat-full");
  harness.command(R"({"do":"post","body":"full"})");
  harness.pass(2s);

  noise->stop();
  harness.pass(5s);  // the bars fall and the peaks let go
  // Ten seconds at most: --seconds 20 measures 10 here, --seconds 5 measures 5.
  out.silent = measure(harness, app.pid(), screen, std::chrono::seconds(std::min(options.seconds, 10)));
  print("window, capturing silence", out.silent, "native", "WebKit");

  // Noise plays again so that the minimised figures show the effect of being hidden, not of
  // silence. The capture has been running since "start".
  noise = play_noise(server, options.noise, layout.root() / "noise");
  if (window) {
    // With --sync xdotool returns only once the window is minimised, so the wait after it is all
    // spent hidden.
    testing::run({"xdotool", "windowminimize", "--sync", std::to_string(*window)});
    harness.pass(2s);
    out.hidden = measure(harness, app.pid(), screen, std::chrono::seconds(std::min(options.seconds, 10)));
    print("minimised, pink noise", out.hidden, "native", "WebKit");
  }
  print_memory("memory", app.pid(), 0);
  harness.command(R"({"do":"post","body":"stop"})");
  harness.pass(500ms);
  // Set last, so the early return above leaves it false and run reports failure.
  out.ran = true;
  return out;
}

// Serves the peer's folder, and the noise file as /noise.wav, over HTTP: the
// peer is an ES module, which Chromium does not load from file: addresses.
class PeerFiles {
 public:
  PeerFiles(fs::path dir, fs::path noise)
      : dir(std::move(dir)), noise(std::move(noise)), server(adopt(soup_server_new(nullptr, nullptr))) {
    // A null path makes this the handler for all paths. It is given this object's address, so the
    // object must stay where it is while the server runs.
    soup_server_add_handler(server.get(), nullptr, &PeerFiles::serve, this, nullptr);
    // Port 0 lets the system choose a free one, which is then read back from the server's address.
    // If listening fails, port stays 0.
    if (soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) {
      GSList* uris = soup_server_get_uris(server.get());
      if (uris != nullptr) port = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
  }
  // Stops the serving before the paths that the handler reads are destroyed.
  ~PeerFiles() { soup_server_disconnect(server.get()); }
  int port = 0;

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer self) noexcept {
    const auto* files = static_cast<PeerFiles*>(self);
    const std::string wanted = path;
    // The leading slash has to go: joining a folder with "/peer.html" would give the absolute path
    // "/peer.html" and lose the folder, while "peer.html" lands inside it.
    fs::path file = wanted == "/noise.wav" ? files->noise : files->dir / wanted.substr(1);
    // A request for "/" names the folder itself, which is no regular file, and gets the same 404
    // as a missing one.
    if (wanted.find("..") != std::string::npos || !fs::is_regular_file(file)) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    const std::string ext = file.extension().string();
    // The type matters for scripts: a browser refuses to run a module that is not served as
    // JavaScript.
    const char* type = ext == ".html"  ? "text/html"
                       : ext == ".js"  ? "text/javascript"
                       : ext == ".wav" ? "audio/wav"
                                       : "application/octet-stream";
    GMappedFile* mapped = g_mapped_file_new(file.c_str(), FALSE, nullptr);
    if (mapped == nullptr) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    // The bytes keep the mapping alive, so the reference to the file can go at once; likewise the
    // response body holds the bytes after they are released below. The file's contents are not
    // copied.
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_content_type(soup_server_message_get_response_headers(message), type, nullptr);
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
    g_bytes_unref(bytes);
  }

  fs::path dir;
  fs::path noise;
  GObjectPtr<SoupServer> server;
};

// Starts a new browser for each call, since full screen is chosen on the command line. Empty means
// that the page did not come up; run then still prints Glowbeat's own figures.
std::optional<Figures> run_peer(const Options& options, AudioServer& server, ScreenUpdates& screen,
                                bool full) {
  PageHarness harness;
  PeerFiles files(options.peer_dir, options.noise);
  // An array, not a pointer to a literal, because mkdtemp writes the folder's real name over the
  // X's.
  char name[] = "/tmp/glowbeat-peer-XXXXXX";
  const fs::path profile = mkdtemp(name);
  // A fresh data directory makes Chromium start a process of its own instead of handing the page
  // to one already running, so the started pid is the one to measure. The page learns the
  // harness's port from its query.
  std::vector<std::string> argv = {"/usr/lib/chromium/chromium",
                                   "--disable-gpu",
                                   "--user-data-dir=" + profile.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--disable-sync",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--password-store=basic",
                                   "--test-type",
                                   "--autoplay-policy=no-user-gesture-required",
                                   "--window-position=0,0",
                                   "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight),
                                   "--app=http://127.0.0.1:" + std::to_string(files.port) +
                                       "/peer.html?port=" + std::to_string(harness.port())};
  // Chromium does not start as root with its sandbox on. The switch goes in at position 1, behind
  // the program's name.
  if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  if (full) argv.insert(argv.begin() + 1, "--start-fullscreen");
  std::optional<Figures> out;
  {
    // Lives in a block of its own so that the browser is gone before its profile folder is
    // removed.
    ChildProcess browser(argv, {{"PULSE_SERVER", server.pulse_server()}, {"HOME", profile.string()}},
                         profile / "chromium");
    if (!harness.wait_until([](const PageReport& r) { return r.ready > 0; }, 30s)) {
      std::fprintf(stderr, "bench: the peer's page never came up\n%s", browser.standard_error().c_str());
    } else {
      const auto window = x11::find_window(browser.pid());
      if (window && !full) x11::resize(*window, kWidth, kHeight);
      harness.pass(4s);
      if (window && !full) {
        if (const auto g = x11::geometry(*window)) std::printf("peer: window %dx%d\n", g->width, g->height);
      }
      out = measure(harness, browser.pid(), screen, std::chrono::seconds(options.seconds));
      print(full ? "full screen, pink noise" : "window, pink noise", *out, "browser", "its other processes");
      print_memory("memory", browser.pid(), 0);
      screenshot(options, full ? "peer-full" : "peer-window");
    }
  }
  std::error_code error;
  // Taking an error code keeps a file that cannot be removed from throwing away the finished
  // figures.
  fs::remove_all(profile, error);
  return out;
}

// Prints nothing if either side drew no frame, which also keeps the ratio from dividing by zero.
// Example: 4 ms against 10 ms gives 0.40, within the goal.
void compare(const char* what, const Figures& ours, const std::optional<Figures>& peer) {
  if (!peer || peer->per_frame_ms() <= 0 || ours.per_frame_ms() <= 0) return;
  std::printf(
      "  %-12s Glowbeat %.1f ms, peer %.1f ms of CPU per drawn frame: ratio %.2f (goal <= 0.5); "
      "cores %.2f against %.2f\n",
      what, ours.per_frame_ms(), peer->per_frame_ms(), ours.per_frame_ms() / peer->per_frame_ms(),
      ours.total(), peer->total());
}

// Returns 1 when the screen watcher, the audio server or Glowbeat's page does not come up. A
// missed goal or a peer without figures does not change the result.
int run(const Options& options) {
  ScreenUpdates screen;
  if (!screen.failure().empty()) {
    std::fprintf(stderr, "bench: %s\n", screen.failure().c_str());
    return 1;
  }
  char name[] = "/tmp/glowbeat-bench-audio-XXXXXX";
  // Both programs play through this one server, so neither depends on the sound setup of the
  // machine.
  AudioServer server(mkdtemp(name));
  if (!server.started()) {
    std::fprintf(stderr, "bench: no audio server\n");
    return 1;
  }
  // Without the pid X counts as 0 cores in the totals of both programs.
  if (x_server() == 0) std::printf("(the X server's process is unknown: its CPU is left out)\n");
  std::printf(
      "Drawing cost, %d s a measurement, 1/6-octave bands with peaks, pink noise, %dx%d and full screen\n",
      options.seconds, kWidth, kHeight);
  std::printf("Glowbeat (the real page in the real window):\n");
  const GlowbeatFigures ours = run_glowbeat(options, server, screen);
  if (!ours.ran) return 1;

  std::optional<Figures> peer_window, peer_full;
  if (!options.peer_dir.empty()) {
    std::printf("peer (audioMotion-analyzer in Chromium, --disable-gpu):\n");
    peer_window = run_peer(options, server, screen, false);
    peer_full = run_peer(options, server, screen, true);
  }
  std::printf("Comparison:\n");
  compare("window", ours.window, peer_window);
  compare("full screen", ours.full, peer_full);
  std::printf("  full screen: %.1f screen updates/s (goal >= 45), interval p95 %.1f ms (goal <= 40)\n",
              ours.full.updates, ours.full.p95);
  return 0;
}

}  // namespace
}  // namespace glowbeat::bench

int main(int argc, char** argv) {
  glowbeat::bench::Options options;
  // Steps over flag and value together. A last flag without a value is ignored, and so is an
  // unknown flag along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    // Zero, negative numbers and text that is no number all become 1, so a measurement has a span
    // to divide by.
    if (flag == "--seconds") options.seconds = std::max(1, std::atoi(value));
    if (flag == "--memory-minutes") options.memory_minutes = std::atof(value);
    if (flag == "--noise") options.noise = value;
    if (flag == "--peer") options.peer_dir = value;
    if (flag == "--shots") options.shots = value;
    if (flag == "--page") options.page = value;
    if (flag == "--view") options.view = value;
  }
  if (options.noise.empty()) {
    std::fprintf(stderr,
                 "usage: %s --noise FILE.wav [--peer DIR] [--seconds N] [--memory-minutes M] "
                 "[--shots DIR] [--page FILE] [--view bands|line|spectrogram]\n",
                 argv[0]);
    // Wrong usage gives 2, to tell it from the 1 of a measurement that could not be made.
    return 2;
  }
  return glowbeat::bench::run(options);
}
