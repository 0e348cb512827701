// The program as a person meets it: the real glowbeat binary in a real
// WebKitGTK window on a desktop of the test's own (scripts/desktop-session:
// Xvfb with openbox, or sway with the window on Wayland or on Xwayland),
// capturing from a real PulseAudio server that plays a tone. The same tests
// run on each desktop; one that cannot apply to a desktop says why. The test page
// beside the program reports over a socket what it receives and does what
// the test tells it: it posts messages as any page does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_layout.h"
#include "tests/app/application_name.h"
#include "tests/app/audio_server.h"
#include "tests/app/child_process.h"
#include "tests/app/desktop.h"
#include "tests/app/page_harness.h"
#include "tests/app/text_file.h"
#include "tests/app/x11_desktop.h"

namespace glowbeat::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kErrorText =
    "Glowbeat could not capture the system audio. Check that PulseAudio or PipeWire is running, then try "
    "again.";
constexpr const char* kPageFrame = "srgb(255,179,71)";  // the test page's frame colour
constexpr int kToneHz = 1000;
constexpr int kToneBin = kToneHz * 4096 / 48000;  // 85

fs::path artifact(const std::string& name) { return fs::path(GLOWBEAT_ARTIFACTS_DIR) / name; }

// The process running the program file `program`; 0 when there is none.
pid_t process_of(const fs::path& program) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable) == program) return std::stoi(name);
  }
  return 0;
}

// The parent of process `pid`, as /proc tells it; 0 when unknown.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Whether process `pid`, which may be no child of ours, has ended. One that
// was handed to init stays behind as a zombie until init collects it, which
// a container's init may do seconds later or never.
bool has_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return true;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  rest >> state;
  return state == "Z" || state == "X";
}

// The processes below `root` whose command name is `name`.
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(id);
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command != name) continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Whether process `pid` has a file whose path ends in `tail` mapped.
bool maps_hold(pid_t pid, const std::string& tail) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(tail)) return true;
  }
  return false;
}

// The System V shared-memory segments process `pid` has attached, by id
// (the inode /proc shows for them).
std::set<std::string> shared_segments_of(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, mode, offset, device, inode;
    fields >> range >> mode >> offset >> device >> inode;
    found.insert(inode);
  }
  return found;
}

// Whether the window's _NET_WM_ICON (width, height, then ARGB pixels, for
// each size) is the application's icon: mostly its dark #15122b tile, with
// glowing bars; a generic placeholder has neither.
::testing::AssertionResult shows_the_applications_icon(desktop::WindowId window) {
  std::istringstream icon(x11::property(window, "_NET_WM_ICON", "32c"));
  std::vector<unsigned long> values;
  for (std::string value; std::getline(icon, value, ',');) values.push_back(std::stoul(value));
  if (values.size() < 2) return ::testing::AssertionFailure() << "no icon";
  const unsigned long width = values[0];
  const unsigned long height = values[1];
  if (values.size() < 2 + width * height) return ::testing::AssertionFailure() << "a short icon";
  std::size_t tile = 0;
  std::size_t glow = 0;
  for (std::size_t i = 2; i < 2 + width * height; ++i) {
    const unsigned long argb = values[i];
    const int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    if ((argb >> 24) > 200 && std::abs(r - 0x15) < 12 && std::abs(g - 0x12) < 12 && std::abs(b - 0x2b) < 12)
      ++tile;
    if ((argb >> 24) > 200 && r > 200 && g > 60 && b < 140) ++glow;
  }
  if (tile > width * height / 4 && glow > width * height / 20) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << width << "x" << height << " icon with " << tile << " tile and " << glow << " glowing pixels";
}

// The application's id as the desktop shows it.
std::string expected_application_id() {
  return desktop::kind() == desktop::Kind::x11 ? "\"io.glowbeat.Glowbeat\", \"io.glowbeat.Glowbeat\""
                                               : "io.glowbeat.Glowbeat";
}

class AppWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/glowbeat-audio-XXXXXX";
    server = new AudioServer(mkdtemp(name));
    if (server->started()) server->play_tone(kToneHz);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server->started()) << "no PulseAudio server for the tests";
    ASSERT_GT(harness.port(), 0);
  }

  // Starts the program and waits for its window and for the page to call in.
  void launch(bool with_server = true, const EnvironmentChanges& changes = {}) {
    EnvironmentChanges environment = layout.environment(with_server ? server->pulse_server() : "");
    for (const auto& [name, value] : changes) environment[name] = value;
    const int pages_before = harness.report().ready;
    app.reset();
    ASSERT_TRUE(application_name_free())
        << "the program of an earlier launch still holds its name on the bus";
    app = std::make_unique<ChildProcess>(std::vector<std::string>{layout.program().string()}, environment,
                                         layout.root() / "glowbeat");
    const auto found = desktop::find_window(app->pid());
    ASSERT_TRUE(found) << "no window; the program, " << app->state() << ", said:\n" << app->standard_error();
    window = *found;
    ASSERT_TRUE(harness.wait_until([&](const PageReport& r) { return r.ready > pages_before; }))
        << "the page never came up; the program said:\n"
        << app->standard_error();
  }

  void expect_tone_frames(bool through_extension);

  bool post(const std::string& body_json) {
    return harness.command(R"({"do":"post","body":)" + body_json + "}");
  }
  bool post_text(const std::string& body) { return post(json_string(body)); }

  // Whether `more` frames beyond those counted so far reach the page.
  bool frames_arrive(long more = 5) {
    const long from = harness.report().frames;
    return harness.wait_until([&](const PageReport& r) { return r.frames >= from + more; });
  }

  // Whether no frame reaches the page for `time`.
  bool frames_stay_away(std::chrono::milliseconds time = 1500ms) {
    const long from = harness.report().frames;
    harness.pass(time);
    return harness.report().frames == from;
  }

  // The reports of the page that start with `kind` and a blank, that part
  // left off, in order.
  std::vector<std::string> reports(const std::string& kind) const {
    std::vector<std::string> found;
    for (const auto& line : harness.report().lines) {
      if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
    }
    return found;
  }

  // Where the real page's element `selector` (JSON-escaped) has its centre,
  // in the window; none when it is hidden or not there.
  std::optional<std::pair<int, int>> where(const std::string& selector) {
    const std::size_t before = reports("at").size();
    if (!harness.command(R"({"do":"where","selector":")" + selector + "\"}")) return std::nullopt;
    if (!harness.wait_until([&](const PageReport&) { return reports("at").size() > before; }, 5s))
      return std::nullopt;
    std::istringstream fields(reports("at").back());
    std::string name, shown;
    int x = 0, y = 0;
    fields >> name >> x >> y >> shown;
    if (shown != "shown") return std::nullopt;
    return std::make_pair(x, y);
  }

  // The real page's last "ui" report: help, calm, held, notice.
  std::string ui() const {
    const auto all = reports("ui");
    return all.empty() ? std::string() : all.back();
  }

  bool server_lets_go() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server->holds_glowbeat_objects()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      harness.pass(100ms);
    }
    return true;
  }

  inline static AudioServer* server = nullptr;
  PageHarness harness;
  AppLayout layout{harness.port()};
  std::unique_ptr<ChildProcess> app;
  desktop::WindowId window = 0;
};

TEST_F(AppWindow, OpensCentredWithThePageCoveringAllOfIt) {
  launch();
  const auto area = desktop::screen();
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(area && placed);
  EXPECT_EQ(placed->width, 1060);
  EXPECT_EQ(placed->height, 690);
  EXPECT_NEAR(placed->x, (area->width - 1060) / 2, 1);
  EXPECT_NEAR(placed->y, (area->height - 690) / 2, 1);
  EXPECT_EQ(harness.report().width, 1060);
  EXPECT_EQ(harness.report().height, 690);
  EXPECT_TRUE(harness.report().href.ends_with("/share/glowbeat/index.html")) << harness.report().href;
  // The page reaches every edge of the window: its orange frame shows in
  // all four corners, the title bar's see-through buttons included. Where a
  // compositor blends the window in (Wayland, and Xwayland with GTK 4.18),
  // the toolkit rounds its top corners (GTK 4.18's rounding and its title
  // buttons reach further down than 4.8's), and the frame shows below them.
  const fs::path shot = artifact("app-window.png");
  ASSERT_TRUE(desktop::screenshot_once_painted(shot, *placed));
  const int right = placed->x + placed->width - 2;
  const int bottom = placed->y + placed->height - 2;
  const int top = placed->y + 1 + (desktop::kind() != desktop::Kind::x11 ? 40 : 0);
  for (const auto& [x, y] : {std::pair{placed->x + 1, top}, std::pair{right, top},
                             std::pair{placed->x + 1, bottom}, std::pair{right, bottom}}) {
    EXPECT_EQ(desktop::pixel(shot, x, y), kPageFrame) << "at " << x << ", " << y;
  }
  EXPECT_NE(desktop::pixel(shot, placed->x - 1, placed->y + 100), kPageFrame);  // and no further

  // X tells the window manager the minimum; Wayland tells the compositor,
  // where only the outcome shows.
  if (desktop::program_on_x11()) {
    const auto x_window = x11::find_window(app->pid());
    ASSERT_TRUE(x_window);
    EXPECT_EQ(x11::minimum_size_hint(*x_window), "520 by 460");
  }
  if (desktop::kind() == desktop::Kind::xwayland) {
    // sway makes an X window as small as it is told, below the minimum
    // the window states, while it reports the minimum as its size.
    std::printf("on %s the window's own minimum is not held to\n", desktop::name().c_str());
    return;
  }
  desktop::resize(window, 300, 200);
  harness.wait_until([](const PageReport& r) { return r.width < 1060 && r.height < 690; }, 5s);
  const auto shrunk = desktop::geometry(window);
  ASSERT_TRUE(shrunk);
  EXPECT_GE(shrunk->width, 520);
  EXPECT_GE(shrunk->height, 460);
  EXPECT_EQ(harness.report().width, shrunk->width);
  EXPECT_EQ(harness.report().height, shrunk->height);
}

// The page keeps its top 40 pixels free for the window's buttons; below that
// strip every click is the page's, however tall the toolkit's title bar.
TEST_F(AppWindow, TitleBarTakesNoClickBelowThePagesTitleStrip) {
  if (const auto why = desktop::why_no_pointer()) GTEST_SKIP() << "on " << desktop::name() << " " << *why;
  launch();
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  for (const int y : {40, 44, 50, 120}) desktop::click(placed->x + placed->width / 2, placed->y + y);
  harness.wait_until([](const PageReport& r) { return r.presses.size() >= 4; }, 5s);
  EXPECT_EQ(harness.report().presses, (std::vector<int>{40, 44, 50, 120}));
}

// Frames reach the page through its extension in the page's process, and
// as script calls from the window where the extension is missing: the same
// frames either way.
void AppWindow::expect_tone_frames(bool through_extension) {
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive(10)) << app->standard_error();
  const PageReport& r = harness.report();
  EXPECT_EQ(r.bins, 1536);
  EXPECT_TRUE(r.integers);
  EXPECT_EQ(r.rate, 48000.0);
  EXPECT_NEAR(r.peak, kToneBin, 1);
  // The levels themselves, not only their order: the server's sine is at
  // half of full scale, and a tone leaves bins at the analyzer's floor.
  EXPECT_NEAR(r.peak_level, -6, 1);
  EXPECT_EQ(r.lowest_level, -120);
  EXPECT_TRUE(server->holds_glowbeat_objects());
  EXPECT_TRUE(r.errors.empty());
  const auto web = descendants_named(app->pid(), "WebKitWebProces");
  ASSERT_EQ(web.size(), 1u) << "the page's web process";
  EXPECT_EQ(maps_hold(web[0], "/page-extension/glowbeat-page.so"), through_extension);
}

TEST_F(AppWindow, StartDeliversEveryFrameOfTheToneWithItsRate) {
  launch();
  expect_tone_frames(true);
}

TEST_F(AppWindow, WithoutThePagesExtensionFramesComeAsScriptCalls) {
  layout.remove_page_extension();
  launch();
  expect_tone_frames(false);
}

TEST_F(AppWindow, StopEndsDeliveriesAndReleasesTheStream) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(post_text("stop"));
  harness.pass(500ms);  // frames already on their way when the page posted
  EXPECT_TRUE(frames_stay_away());
  EXPECT_TRUE(server_lets_go());

  ASSERT_TRUE(post_text("start"));  // and a later command starts afresh
  EXPECT_TRUE(frames_arrive());
}

TEST_F(AppWindow, ServicesOpenInTheDefaultBrowserAndStartCapture) {
  launch();
  const std::vector<std::string> expected = {"https://open.spotify.com/", "https://www.youtube.com/",
                                             "https://music.apple.com/", "https://listen.tidal.com/"};
  for (const char* name : {"Spotify", "YouTube", "Apple Music", "TIDAL"}) {
    ASSERT_TRUE(post_text(name));
    EXPECT_TRUE(frames_arrive()) << name;
  }
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return layout.opened().size() >= 4; }));
  EXPECT_EQ(layout.opened(), expected);
}

// However fast the page asks (a held key, a page posting in a loop), a
// service opens once in any 3 s; every request still starts capture.
TEST_F(AppWindow, AFloodOfServiceRequestsOpensTheBrowserOnce) {
  launch();
  ASSERT_TRUE(harness.command(R"({"do":"post-many","body":"Spotify","count":200})"));
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("posted").empty(); }));
  EXPECT_TRUE(frames_arrive());
  harness.pass(1500ms);  // time for any more launches to show
  EXPECT_EQ(layout.opened(), std::vector<std::string>{"https://open.spotify.com/"});
  harness.pass(2s);  // past the 3 s: the next request opens it again
  ASSERT_TRUE(post_text("Spotify"));
  EXPECT_TRUE(harness.wait_until([&](const PageReport&) { return layout.opened().size() == 2; }, 10s))
      << layout.opened().size() << " launches";
}

// With no browser set for web addresses the page is told which service did
// not open and why; capture starts all the same. (A browser whose program
// exists but fails to run is not seen: GIO starts it through a helper of
// its own, which does start.)
TEST_F(AppWindow, AServiceWithNoBrowserToOpenItIsToldToThePage) {
  layout.remove_browser();
  launch(true, layout.without_system_handlers());
  ASSERT_TRUE(post_text("YouTube"));
  EXPECT_TRUE(frames_arrive());
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("service-failed").empty(); }, 10s))
      << app->standard_error();
  EXPECT_EQ(reports("service-failed"), std::vector<std::string>{"YouTube no-browser"});
  EXPECT_NE(app->standard_error().find("could not open a web browser"), std::string::npos)
      << app->standard_error();
}

// The same in the real page: a click on a service's button with no browser
// to open says so over the display, in words.
TEST_F(AppWindow, TheRealPageSaysWhichServiceDidNotOpen) {
  if (const auto why = desktop::why_no_pointer()) GTEST_SKIP() << "on " << desktop::name() << " " << *why;
  layout.put_real_page(harness.port());
  layout.remove_browser();
  launch(true, layout.without_system_handlers());
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  const auto spotify = where(R"([data-service=\"Spotify\"])");
  ASSERT_TRUE(spotify);
  desktop::click(placed->x + spotify->first, placed->y + spotify->second);
  ASSERT_TRUE(harness.wait_until(
      [&](const PageReport&) {
        return !reports("ui").empty() &&
               reports("ui").back().find("Spotify didn't open") != std::string::npos;
      },
      10s))
      << ::testing::PrintToString(reports("ui"));
  EXPECT_NE(reports("ui").back().find("no web browser is set"), std::string::npos) << reports("ui").back();
  harness.pass(800ms);  // the fade and the window's next paint
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-service-failed.png"), *placed));
}

// Only the page ever shows: not a web address, from a link, from script or
// in a new window, and not another local file, which is what a dropped page
// or song would load.
TEST_F(AppWindow, NavigationStaysOnThePage) {
  launch();
  const std::string page = harness.report().href;
  const std::string folder = page.substr(0, page.rfind('/') + 1);
  layout.put_page_file("dropped.html", "<!doctype html><title>dropped</title><p>dropped");
  for (const std::string& url :
       {std::string("https://www.youtube.com/"), folder + "other.html", folder + "dropped.html",
        folder + "song.mp3", std::string("about:blank"), std::string("data:text/html,dropped")}) {
    ASSERT_TRUE(harness.command(R"({"do":"navigate","url":)" + json_string(url) + "}"));
  }
  ASSERT_TRUE(harness.command(R"({"do":"click","id":"web-link"})"));
  ASSERT_TRUE(harness.command(R"({"do":"open","url":"https://music.apple.com/"})"));
  ASSERT_TRUE(harness.command(R"({"do":"open","url":)" + json_string(page) + "}"));
  harness.pass(1500ms);
  // The page never unloaded: its socket is still the only one, and open.
  EXPECT_EQ(harness.report().connections, 1);
  EXPECT_EQ(harness.report().open, 1);
  EXPECT_EQ(harness.report().ready, 1);
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());  // and it still works
  EXPECT_TRUE(layout.opened().empty());

  // Its own address with a fragment is still the page, and it still counts.
  ASSERT_TRUE(harness.command(R"({"do":"navigate","url":)" + json_string(page + "#help") + "}"));
  ASSERT_TRUE(post_text("stop"));
  harness.pass(500ms);
  EXPECT_TRUE(frames_stay_away());
  EXPECT_TRUE(server_lets_go());
  EXPECT_EQ(harness.report().connections, 1);
}

// What a person's drag of a file or a link does: dragged from another
// program onto the window, it is taken by nothing, neither as the window's
// new page nor by the page; the same file dragged onto a place that takes
// files is dropped there.
TEST_F(AppWindow, FilesAndLinksDraggedOntoTheWindowAreRefused) {
  if (const auto why = desktop::why_no_pointer()) GTEST_SKIP() << "on " << desktop::name() << " " << *why;
  launch();
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  layout.put_page_file("dropped.html", "<!doctype html><title>dropped</title><p>dropped");
  const fs::path dropped = layout.root() / "share/glowbeat/dropped.html";
  int source_number = 0;
  for (const std::string& what : {dropped.string(), std::string("https://www.youtube.com/")}) {
    SCOPED_TRACE(what);
    const fs::path stem = layout.root() / ("drag-source-" + std::to_string(++source_number));
    ChildProcess source({GLOWBEAT_DRAG_SOURCE, what}, {}, stem);
    const auto source_window = desktop::find_window(source.pid());
    ASSERT_TRUE(source_window) << source.standard_error();
    run({"xdotool", "windowmove", "--sync", std::to_string(*source_window), "20", "20"});
    const auto from = desktop::geometry(*source_window);
    ASSERT_TRUE(from);
    const auto said = [&] {
      std::ifstream in(stem.string() + ".out");
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Every drag ends in "drag-end" or "drag-cancel".
    const auto ends = [&] {
      const std::string text = said();
      int count = 0;
      for (auto at = text.find("drag-"); at != std::string::npos; at = text.find("drag-", at + 1)) ++count;
      return count;
    };
    // Press on the source square, move in steps, let go at `x`, `y`.
    const auto drag_to = [&](int x, int y) {
      const int sx = from->x + 75;
      const int sy = from->y + 75;
      run({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"});
      for (int step = 1; step <= 12; ++step) {
        run({"xdotool", "mousemove", std::to_string(sx + (x - sx) * step / 12),
             std::to_string(sy + (y - sy) * step / 12)});
        harness.pass(40ms);
      }
      harness.pass(300ms);
      run({"xdotool", "mouseup", "1"});
    };

    if (what == dropped.string()) {  // the drag works: onto the square that takes it
      drag_to(from->x + 225, from->y + 75);
      ASSERT_TRUE(harness.wait_until(
          [&](const PageReport&) { return said().find("dropped ") != std::string::npos; }, 10s))
          << said();
    }
    const int before = ends();
    drag_to(placed->x + placed->width / 2, placed->y + placed->height / 2);
    ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return ends() > before; }, 10s)) << said();
    harness.pass(1000ms);
    // At most WebKit's own notice that something passes over; never the drop.
    const auto drags = reports("drag");
    EXPECT_EQ(std::count(drags.begin(), drags.end(), "drop"), 0);
    EXPECT_EQ(std::count(drags.begin(), drags.end(), "dragover"), 0);
    EXPECT_EQ(harness.report().connections, 1);
    EXPECT_EQ(harness.report().open, 1);
  }
  EXPECT_TRUE(layout.opened().empty());
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());
}

// The page's address is escaped where its folder's name needs it; the rule
// that only the page loads, and the bridge that only it gets, still know it.
TEST_F(AppWindow, PageInAFolderWhoseNameNeedsEscapingWorks) {
  AppLayout odd(harness.port(), true, "glowbeat app é #1 100%");
  app = std::make_unique<ChildProcess>(std::vector<std::string>{odd.program().string()},
                                       odd.environment(server->pulse_server()), odd.root() / "glowbeat");
  ASSERT_TRUE(desktop::find_window(app->pid())) << app->standard_error();
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready > 0; })) << app->standard_error();
  EXPECT_NE(harness.report().href.find("%20"), std::string::npos) << harness.report().href;
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive()) << app->standard_error();
  ASSERT_TRUE(
      harness.command(R"({"do":"navigate","url":)" + json_string(harness.report().href + "#help") + "}"));
  ASSERT_TRUE(post_text("stop"));
  harness.pass(500ms);
  EXPECT_TRUE(frames_stay_away());
  harness.wait_until([&](const PageReport&) { return !reports("full").empty(); }, 5s);
  EXPECT_EQ(reports("full"), std::vector<std::string>{"false"});
  EXPECT_EQ(harness.report().connections, 1);
  app.reset();  // before its folder goes
}

// Frames of the page's own origin (about:blank, written or given a
// javascript: or srcdoc address, or the page itself in a frame) share the
// page's bridge; none of them gets to run a script that posts through it.
TEST_F(AppWindow, ChildFramesOfThePagesOriginGetNoCommandCounted) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(harness.command(R"({"do":"child-frames","body":"stop"})"));
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("child-frames").empty(); }));
  harness.pass(1000ms);
  EXPECT_TRUE(frames_arrive()) << "a frame inside the page stopped capture";
  EXPECT_TRUE(server->holds_glowbeat_objects());
  // Eval and the Function constructor are refused outright.
  EXPECT_EQ(reports("child-frames"), std::vector<std::string>{"eval,Function"});
}

// When the page's web process dies, capture stops, as the page can no longer
// ask, and the page comes back and works.
TEST_F(AppWindow, WebProcessDeathStopsCaptureAndReloadsThePage) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  const auto web = descendants_named(app->pid(), "WebKitWebProces");
  ASSERT_EQ(web.size(), 1u) << "the page's web process";
  ASSERT_EQ(kill(web[0], SIGKILL), 0);
  EXPECT_TRUE(server_lets_go());
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready == 2 && r.open == 1; }))
      << app->standard_error();
  EXPECT_TRUE(frames_stay_away(500ms));
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());

  // Dying again soon after, it still comes back, after a pause.
  const auto again = descendants_named(app->pid(), "WebKitWebProces");
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(kill(again[0], SIGKILL), 0);
  EXPECT_TRUE(server_lets_go());
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready == 3 && r.open == 1; }))
      << app->standard_error();
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());
  EXPECT_TRUE(app->running());
}

TEST_F(AppWindow, InnerFramesAndBodiesThatAreNoStringsAreIgnored) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(harness.command(R"({"do":"subframe","body":"stop"})"));
  ASSERT_TRUE(harness.command(R"({"do":"subframe","body":"full"})"));
  for (const char* body : {"42", "null", "true", R"({"body":"stop"})", R"(["stop"])"})
    ASSERT_TRUE(post(body));
  harness.pass(1000ms);
  EXPECT_TRUE(frames_arrive()) << "a message that should have been ignored stopped capture";
  EXPECT_TRUE(server->holds_glowbeat_objects());
  EXPECT_EQ(harness.report().width, 1060);  // and nothing went full screen

  ASSERT_TRUE(post_text("stop"));  // while the page's own "stop" still works
  harness.pass(500ms);
  EXPECT_TRUE(frames_stay_away());
}

TEST_F(AppWindow, FullScreenTogglesWhileFramesKeepComing) {
  launch();
  const auto area = desktop::screen();
  ASSERT_TRUE(area);
  // Once loaded, the page hears how the window stands.
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("full").empty(); }));
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(post_text("full"));
  ASSERT_TRUE(harness.wait_until([&](const PageReport& r) { return r.width == area->width; }, 10s))
      << "width " << harness.report().width;
  EXPECT_EQ(harness.report().height, area->height);
  EXPECT_TRUE(frames_arrive());
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-full-screen.png"), *area));

  ASSERT_TRUE(post_text("full"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.width == 1060; }, 10s));
  EXPECT_EQ(harness.report().height, 690);
  EXPECT_TRUE(frames_arrive());
  harness.wait_until([&](const PageReport&) { return reports("full").size() >= 3; }, 5s);
  EXPECT_EQ(reports("full"), (std::vector<std::string>{"false", "true", "false"}));
}

// F11 toggles full screen in the window itself, whatever the page does;
// Esc is the page's, in full screen too, since what it does first (close
// the page's help) only the page knows. The test page does nothing with it.
TEST_F(AppWindow, F11TogglesFullScreenAndEscIsLeftToThePage) {
  launch();
  const auto area = desktop::screen();
  ASSERT_TRUE(area);
  desktop::activate(window);
  const auto full = [&] {
    return harness.wait_until([&](const PageReport& r) { return r.width == area->width; }, 10s);
  };
  const auto windowed = [&] {
    return harness.wait_until([](const PageReport& r) { return r.width == 1060; }, 10s);
  };
  desktop::key("F11");
  ASSERT_TRUE(full());
  desktop::key("Escape");
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("key").empty(); }, 5s));
  harness.pass(500ms);
  EXPECT_EQ(harness.report().width, area->width) << "the window left full screen by itself";
  desktop::key("F11");
  ASSERT_TRUE(windowed());
  desktop::key("Escape");
  desktop::key("a");
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return reports("key").size() >= 3; }, 5s));
  EXPECT_EQ(reports("key"), (std::vector<std::string>{"Escape", "Escape", "a"}));
  harness.wait_until([&](const PageReport&) { return reports("full").size() >= 3; }, 5s);
  EXPECT_EQ(reports("full"), (std::vector<std::string>{"false", "true", "false"}));
  EXPECT_EQ(harness.report().width, 1060);
}

// Full screen in the real page: the controls go once the pointer rests
// for 2 s and come back on motion or a key; Esc closes the help first and
// leaves full screen after; a double click on the display goes in and out.
TEST_F(AppWindow, RealPageFullScreenCalmsAndEscClosesTheHelpFirst) {
  layout.put_real_page(harness.port());
  launch();
  const auto area = desktop::screen();
  ASSERT_TRUE(area);
  desktop::activate(window);
  const auto told = [&](const std::string& full) {
    return harness.wait_until(
        [&](const PageReport&) { return !reports("full").empty() && reports("full").back() == full; }, 10s);
  };
  const auto shows = [&](const std::string& prefix) {
    return harness.wait_until([&](const PageReport&) { return ui().rfind(prefix, 0) == 0; }, 6s);
  };
  desktop::key("space");
  ASSERT_TRUE(frames_arrive());
  desktop::key("F11");
  ASSERT_TRUE(told("true"));
  const auto full_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(shows("0|1|")) << ui();
  const auto calm_after = std::chrono::steady_clock::now() - full_since;
  EXPECT_GE(calm_after, 1800ms);
  harness.pass(800ms);  // the fade and the window's next paint
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-full-screen-calm.png"), *area));
  EXPECT_TRUE(frames_arrive()) << "capture goes on under the calm display";

  desktop::key("question");
  ASSERT_TRUE(shows("1|0|")) << "a key brings the controls back, and ? opens the help: " << ui();
  harness.pass(800ms);  // the fade and the window's next paint
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-full-screen-help.png"), *area));
  desktop::key("Escape");
  ASSERT_TRUE(shows("0|")) << ui();
  harness.pass(500ms);
  EXPECT_EQ(reports("full").back(), "true") << "Esc left full screen with the help open";
  desktop::key("Escape");
  ASSERT_TRUE(told("false"));

  if (const auto why = desktop::why_no_pointer()) {
    std::printf("on %s: %s; no double click\n", desktop::name().c_str(), why->c_str());
    return;
  }
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  const auto stage = where("#stage");
  ASSERT_TRUE(stage);
  desktop::double_click(placed->x + stage->first, placed->y + stage->second);
  ASSERT_TRUE(told("true"));
  ASSERT_TRUE(shows("0|1|"));
  desktop::move_pointer(area->width / 3, area->height / 3);
  EXPECT_TRUE(shows("0|0|")) << "motion brings the controls back: " << ui();
  desktop::double_click(area->width / 2, area->height / 2);
  EXPECT_TRUE(told("false"));
}

// H holds the picture while capture goes on: frames keep coming to the
// page and the server keeps the stream, and H again lets go.
TEST_F(AppWindow, RealPageHoldsThePictureWhileCaptureGoesOn) {
  layout.put_real_page(harness.port());
  launch();
  desktop::activate(window);
  desktop::key("space");
  ASSERT_TRUE(frames_arrive());
  desktop::key("h");
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return ui().rfind("0|0|1", 0) == 0; }, 5s)) << ui();
  EXPECT_TRUE(harness.wait_until(
      [&](const PageReport&) {
        return !reports("state").empty() && reports("state").back() == "live|Listening · 48 kHz · held|Stop";
      },
      5s))
      << reports("state").back();
  EXPECT_TRUE(frames_arrive(20));
  EXPECT_TRUE(server->holds_glowbeat_objects());
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  harness.pass(800ms);  // the fade and the window's next paint
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-held.png"), *placed));
  desktop::key("h");
  EXPECT_TRUE(harness.wait_until([&](const PageReport&) { return ui().rfind("0|0|0", 0) == 0; }, 5s)) << ui();
  desktop::key("space");
  EXPECT_TRUE(server_lets_go());
}

// At the smallest size the window allows, every control of the real page
// is there to press; the help button among them.
TEST_F(AppWindow, RealPageKeepsEveryControlAtTheSmallestSize) {
  layout.put_real_page(harness.port());
  launch();
  desktop::resize(window, 520, 460);
  ASSERT_TRUE(harness.wait_until(
      [&](const PageReport&) {
        const auto g = desktop::geometry(window);
        return g && g->width == 520 && g->height == 460;
      },
      10s));
  harness.pass(500ms);
  for (const char* control : {"#toggle", "#help-button", "#full", R"([data-service=\"TIDAL\"])", "#views"}) {
    EXPECT_TRUE(where(control)) << control << " is hidden";
  }
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  harness.pass(800ms);  // the fade and the window's next paint
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-smallest.png"), *placed));
  if (desktop::why_no_pointer()) return;
  const auto help = where("#help-button");
  ASSERT_TRUE(help);
  desktop::click(placed->x + help->first, placed->y + help->second);
  EXPECT_TRUE(harness.wait_until([&](const PageReport&) { return ui().rfind("1|", 0) == 0; }, 5s)) << ui();
  harness.pass(800ms);  // the fade and the window's next paint
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-smallest-help.png"), *placed));
}

// Tab past the last of the page's controls comes round to the page again:
// the keys never end up in a widget of the web view's own, unseen, where the
// page would hear nothing more until a click.
TEST_F(AppWindow, TabRoundThePageLeavesTheKeysWithThePage) {
  launch();
  desktop::activate(window);
  for (int i = 0; i < 4; ++i) desktop::key("Tab");
  desktop::key("a");
  ASSERT_TRUE(harness.wait_until(
      [&](const PageReport&) {
        const auto keys = reports("key");
        return !keys.empty() && keys.back() == "a";
      },
      5s))
      << "the page heard only " << ::testing::PrintToString(reports("key"));
}

// A server that takes connections and answers none, and starts pressed
// again and again: the window goes on taking keys and repainting, and the
// page hears of the timeout once for each start that met the server.
TEST_F(AppWindow, StaysResponsiveWhileTheServerIsStalledAndStartsArePressed) {
  using std::chrono::steady_clock;
  const auto since = [](steady_clock::time_point from) {
    return std::chrono::duration<double>(steady_clock::now() - from).count();
  };
  launch();
  const auto area = desktop::screen();
  ASSERT_TRUE(area);
  desktop::activate(window);
  ASSERT_TRUE(server->stall());
  struct Resume {
    const AudioServer& server;
    ~Resume() { server.resume(); }
  } resume{*server};

  // F11 is the window's own key: full screen, and the page laid out anew in
  // it, need the program's main thread while the start waits for the server.
  const auto first = steady_clock::now();
  ASSERT_TRUE(post_text("start"));
  desktop::key("F11");
  ASSERT_TRUE(harness.wait_until([&](const PageReport& r) { return r.width == area->width; }, 20s));
  const double toggled = since(first);
  EXPECT_TRUE(harness.report().errors.empty()) << "the key waited for the start to give up";
  EXPECT_TRUE(desktop::screenshot_once_painted(artifact("app-stalled-server.png"), *area));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }, 30s));
  const double failed = since(first);

  // A flood of starts meets the same server: one more attempt, one more error.
  const auto flood = steady_clock::now();
  ASSERT_TRUE(harness.command(R"({"do":"post-many","body":"start","count":100000})"));
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("posted").empty(); }, 60s));
  const double posted = since(flood);
  desktop::key("F11");
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.width == 1060; }, 20s));
  const double back = since(flood);
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.errors.size() >= 2; }, 30s));
  const double flood_failed = since(flood);
  harness.pass(1000ms);  // no more errors on their way
  const std::string timed_out = kErrorText + " Audio error 8";
  EXPECT_EQ(harness.report().errors, (std::vector<std::string>{timed_out, timed_out}));
  std::printf(
      "[ figure   ] stalled server: F11 to full screen %.3f s, error %.3f s after the start; "
      "100000 starts posted in %.3f s, F11 back %.3f s, error %.3f s after the flood began\n",
      toggled, failed, posted, back, flood_failed);

  server->resume();
  ASSERT_TRUE(post_text("start"));  // and the server, going on, serves a start as ever
  EXPECT_TRUE(frames_arrive()) << app->standard_error();
}

// The server dies under a running capture: the page hears of the loss, and
// once a server is back the frames come back with no command of the user's.
TEST_F(AppWindow, ALostServerIsReportedAndCaptureComesBackByItself) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  server->kill_now();
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }, 20s))
      << app->standard_error();
  EXPECT_EQ(harness.report().errors, std::vector<std::string>{kErrorText + " Audio error 11"});
  harness.pass(500ms);  // frames already on their way
  EXPECT_TRUE(frames_stay_away(1000ms));

  ASSERT_TRUE(server->start_again());
  server->play_tone(kToneHz);  // for the tests after this one too
  EXPECT_TRUE(frames_arrive()) << app->standard_error();
  EXPECT_NEAR(harness.report().peak, kToneBin, 1);
  EXPECT_EQ(harness.report().errors.size(), 1u);
}

// What the desktop shows of the window: its name, its class as the desktop
// entry names it, its own icon, buttons that show on the dark page, and no
// browser menu on a right click.
TEST_F(AppWindow, WindowCarriesTheApplicationsNameClassAndIcon) {
  launch();
  EXPECT_EQ(desktop::title(window), "Glowbeat");
  EXPECT_EQ(desktop::application_id(window), expected_application_id());
  // The desktop entry names the same class.
  std::string entry_class;
  for (const auto& file : fs::directory_iterator(fs::path(GLOWBEAT_SOURCE_DIR) / "data")) {
    if (file.path().extension() != ".desktop") continue;
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("StartupWMClass=", 0) == 0) entry_class = line.substr(15);
    }
  }
  EXPECT_EQ(entry_class, "io.glowbeat.Glowbeat");

  // A Wayland window carries no icon of its own: the desktop takes it from
  // the entry its app id names.
  if (desktop::program_on_x11()) {
    EXPECT_TRUE(shows_the_applications_icon(*x11::find_window(app->pid())));
  }

  // The window's buttons, top right over the page's title strip, stand out
  // against it without a pointer on them: the lightest pixel there against
  // the page's colour beside them.
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  desktop::click(placed->x + placed->width / 2, placed->y + placed->height - 60);  // pointer off the strip
  const fs::path shot = artifact("app-title-strip.png");
  ASSERT_TRUE(desktop::screenshot_once_painted(shot, *placed));
  const auto controls = desktop::pixels(shot, {placed->x + placed->width - 160, placed->y + 8, 150, 28});
  const auto strip = desktop::pixels(shot, {placed->x + placed->width / 2, placed->y + 20, 1, 1});
  ASSERT_FALSE(controls.empty());
  ASSERT_EQ(strip.size(), 1u);
  double best = 1;
  for (const auto& p : controls) best = std::max(best, desktop::contrast(p, strip[0]));
  EXPECT_GE(best, 3.0);
  std::printf("window buttons against the title strip: %.1f:1\n", best);

  // A right click opens no menu of WebKit's over the page.
  const int x = placed->x + 200;
  const int y = placed->y + placed->height - 120;
  const auto before = desktop::pixels(shot, {x, y, 120, 80});
  desktop::right_click(x, y);
  harness.pass(1000ms);
  const fs::path after_shot = artifact("app-right-click.png");
  ASSERT_TRUE(desktop::screenshot(after_shot));
  const auto after = desktop::pixels(after_shot, {x, y, 120, 80});
  ASSERT_EQ(before.size(), after.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (desktop::contrast(before[i], after[i]) > 1.5) ++changed;
  }
  EXPECT_LT(changed, before.size() / 20) << "something opened under the pointer";
}

// Stop means stopped, in the real page: with frames flowing, every stop by
// Space or by the Stop button brings the page to its idle state, which stays
// while frames of the stopped capture may still be on their way, and the
// server holds no stream of ours; the next press starts again.
TEST_F(AppWindow, EveryStopOfTheRealPageStaysStopped) {
  layout.put_real_page(harness.port());
  launch();
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("toggle").empty(); }));
  int button_x = 0;
  int button_y = 0;
  std::istringstream(reports("toggle").back()) >> button_x >> button_y;
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  desktop::activate(window);

  const auto shown = [&] { return reports("state").empty() ? std::string() : reports("state").back(); };
  const std::string idle = "idle|Idle|Start";
  std::vector<double> stop_ms;
  const auto cycle = [&](const std::function<void()>& press, const std::string& how, int round) {
    SCOPED_TRACE(how + " round " + std::to_string(round));
    press();
    ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown().rfind("live|", 0) == 0; }, 10s))
        << "shows " << shown();
    ASSERT_TRUE(frames_arrive(3));
    const std::size_t changes = reports("state").size();
    const auto pressed = std::chrono::steady_clock::now();
    press();
    ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown() == idle; }, 10s))
        << "shows " << shown();
    stop_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count());
    harness.pass(600ms);  // frames of the stopped capture had their chance
    const auto since = reports("state");
    EXPECT_EQ(std::vector<std::string>(since.begin() + static_cast<long>(changes), since.end()),
              std::vector<std::string>{idle});
    EXPECT_TRUE(server_lets_go());
  };
  for (int round = 1; round <= 20; ++round) cycle([] { desktop::key("space"); }, "Space", round);
  const int clicks = desktop::why_no_pointer() ? 0 : 10;
  for (int round = 1; round <= clicks; ++round) {
    cycle([&] { desktop::click(placed->x + button_x, placed->y + button_y); }, "the button", round);
  }
  if (clicks == 0)
    std::printf("on %s: %s; Space alone\n", desktop::name().c_str(), desktop::why_no_pointer()->c_str());
  ASSERT_EQ(stop_ms.size(), 20u + clicks);
  std::sort(stop_ms.begin(), stop_ms.end());
  std::printf("stop to idle shown, %zu stops: min %.0f ms, median %.0f ms, max %.0f ms\n", stop_ms.size(),
              stop_ms.front(), stop_ms[stop_ms.size() / 2], stop_ms.back());
}

// Painted in software on X11, every frame reaches the X server through
// shared memory. A segment made, cleared and torn down for each frame was
// most of the window's cost of a frame; the segments stay from frame to
// frame, in the window and at full screen.
TEST_F(AppWindow, PaintingKeepsItsSharedMemoryFromFrameToFrame) {
  if (!desktop::program_on_x11()) GTEST_SKIP() << "on " << desktop::name() << " no frame goes to an X server";
  layout.put_real_page(harness.port());
  launch();
  desktop::activate(window);
  desktop::key("space");
  const auto shown = [&] { return reports("state").empty() ? std::string() : reports("state").back(); };
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown().rfind("live|", 0) == 0; }, 10s))
      << "shows " << shown();
  const auto area = desktop::screen();
  ASSERT_TRUE(area);
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full screen" : "window");
    if (full) {
      desktop::key("F11");
      ASSERT_TRUE(harness.wait_until(
          [&](const PageReport&) {
            const auto placed = desktop::geometry(window);
            return placed && placed->width == area->width;
          },
          10s));
    }
    harness.pass(1500ms);  // the first frames at this size make what they keep
    const auto before = shared_segments_of(app->pid());
    // Debian 13's Xwayland under sway (run as another user) takes the
    // window's uploads without shared memory: then there is none to keep.
    if (before.empty() && desktop::kind() == desktop::Kind::xwayland)
      GTEST_SKIP() << "on " << desktop::name() << " the window's uploads use no shared memory";
    const long frames = harness.report().frames;
    std::set<std::string> seen;
    for (int look = 0; look < 20; ++look) {  // about a second of painted frames
      harness.pass(50ms);
      const auto now = shared_segments_of(app->pid());
      seen.insert(now.begin(), now.end());
    }
    EXPECT_GT(harness.report().frames, frames + 20);
    EXPECT_FALSE(before.empty()) << "painting needs no shared memory: is this the software path?";
    EXPECT_EQ(seen, before);
  }
}

// Painted in software, the window hands the toolkit only the parts of each
// frame that changed. However the bars moved, the window at rest shows
// what the page paints afresh at that size: no part is left from an older
// frame.
TEST_F(AppWindow, AtRestTheWindowShowsWhatThePagePaintsAfresh) {
  layout.put_real_page(harness.port());
  launch();
  desktop::activate(window);
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  // Off the window, so that no control shows the pointer over it in one
  // look and not in the other (WebKit sees what is under a pointer that
  // stood still only when it moves).
  desktop::move_pointer(0, 0);
  const auto shown = [&] { return reports("state").empty() ? std::string() : reports("state").back(); };
  // What the window shows once two looks agree that are further apart than
  // the page holds a peak still before it falls (0.9 s): a quick desktop
  // (sway's screenshots take a few milliseconds) would otherwise catch two
  // looks of a held peak and call a page that is still moving at rest.
  const auto at_rest = [&](const std::string& name) {
    std::vector<desktop::Rgb> last;
    for (int look = 0; look < 30; ++look) {
      const fs::path shot = artifact(name);
      if (!desktop::screenshot(shot)) break;
      auto now = desktop::pixels(shot, *placed);
      if (!now.empty() && now.size() == last.size() &&
          std::equal(now.begin(), now.end(), last.begin(), [](const desktop::Rgb& a, const desktop::Rgb& b) {
            return a.r == b.r && a.g == b.g && a.b == b.b;
          }))
        return now;
      last = std::move(now);
      harness.pass(1200ms);
    }
    return std::vector<desktop::Rgb>{};
  };

  desktop::key("space");
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown().rfind("live|", 0) == 0; }, 10s))
      << "shows " << shown();
  ASSERT_TRUE(frames_arrive(60));  // about a second of moving bars
  desktop::key("space");
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown() == "idle|Idle|Start"; }, 10s));
  const auto after_frames = at_rest("app-at-rest-after-frames.png");
  ASSERT_FALSE(after_frames.empty()) << "the window never came to rest";

  // A new size makes the page and the window paint everything again.
  const auto sized = [&](int width, int height) {
    desktop::resize(window, width, height);
    return harness.wait_until(
        [&](const PageReport&) {
          const auto now = desktop::geometry(window);
          return now && now->width == width && now->height == height;
        },
        5s);
  };
  ASSERT_TRUE(sized(placed->width - 200, placed->height - 100));
  harness.pass(500ms);
  ASSERT_TRUE(sized(placed->width, placed->height));
  const auto afresh = at_rest("app-at-rest-afresh.png");
  ASSERT_EQ(afresh.size(), after_frames.size());

  // The web view itself paints a changed part and the whole page a level or
  // two apart where edges are smoothed; anything left from an older frame
  // (a bar, a label) stands out by far more.
  std::size_t differ = 0;
  int first_x = -1, first_y = -1;
  for (std::size_t i = 0; i < afresh.size(); ++i) {
    const auto& a = afresh[i];
    const auto& b = after_frames[i];
    if (std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) <= 12) continue;
    if (differ++ == 0) {
      first_x = static_cast<int>(i % static_cast<std::size_t>(placed->width));
      first_y = static_cast<int>(i / static_cast<std::size_t>(placed->width));
    }
  }
  EXPECT_EQ(differ, 0u) << "pixels differ, the first at " << first_x << ", " << first_y
                        << " of the window (screenshots app-at-rest-*.png)";
}

// However the window stops being seen, the page draws nothing while it
// cannot be seen: no animation frame runs, while the capture goes on and its
// frames still reach the page. Seen again, it draws again.
struct HidingCase {
  const char* name;
  desktop::Hiding how;
};

class HiddenWindow : public AppWindow, public ::testing::WithParamInterface<HidingCase> {
 protected:
  // How many animation frames the real page has run, as it says when asked.
  std::optional<long> frames_drawn() {
    const std::size_t before = reports("drawn").size();
    if (!harness.command(R"({"do":"drawn"})")) return std::nullopt;
    if (!harness.wait_until([&](const PageReport&) { return reports("drawn").size() > before; }, 5s)) {
      return std::nullopt;
    }
    return std::stol(reports("drawn").back());
  }

  // Animation frames a second over `time`, and frames the page was given.
  std::pair<double, long> drawing_over(std::chrono::milliseconds time) {
    const auto from = frames_drawn();
    const long given = harness.report().frames;
    harness.pass(time);
    const auto to = frames_drawn();
    if (!from || !to) return {-1, 0};
    return {static_cast<double>(*to - *from) * 1000.0 / static_cast<double>(time.count()),
            harness.report().frames - given};
  }
};

TEST_P(HiddenWindow, DrawsNothing) {
  const desktop::Hiding how = GetParam().how;
  if (const auto why = desktop::why_not(how)) GTEST_SKIP() << "on " << desktop::name() << " " << *why;
  layout.put_real_page(harness.port());
  launch();
  std::unique_ptr<ChildProcess> cover;
  desktop::WindowId cover_window = 0;
  if (how == desktop::Hiding::fully_covered) {
    cover = std::make_unique<ChildProcess>(std::vector<std::string>{GLOWBEAT_DRAG_SOURCE, "cover"},
                                           EnvironmentChanges{}, layout.root() / "cover");
    const auto found = desktop::find_window(cover->pid());
    ASSERT_TRUE(found) << cover->standard_error();
    cover_window = *found;
  }
  desktop::activate(window);
  desktop::key("space");
  const auto shown = [&] { return reports("state").empty() ? std::string() : reports("state").back(); };
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return shown().rfind("live|", 0) == 0; }, 10s))
      << "shows " << shown();
  const auto [seen_rate, seen_frames] = drawing_over(1000ms);
  ASSERT_GT(seen_rate, 10) << "the page does not draw even while it is seen";

  desktop::hide(window, how, cover_window);
  harness.pass(1000ms);  // for the desktop, the toolkit and WebKit to take it in
  const auto [hidden_rate, hidden_frames] = drawing_over(2000ms);
  const std::string said = reports("drawn").back();
  std::printf(
      "[ figure   ] %s, %s: %.1f frames drawn a second while seen, %.1f while hidden (the page: %s)\n",
      desktop::name().c_str(), GetParam().name, seen_rate, hidden_rate,
      said.substr(said.find(' ') + 1).c_str());
  EXPECT_GT(hidden_frames, 20) << "the capture's frames stopped reaching the page";
  EXPECT_EQ(hidden_rate, 0) << "frames drawn a second while hidden";

  desktop::bring_back(window, how, cover_window);
  const auto before = frames_drawn();
  ASSERT_TRUE(before);
  EXPECT_TRUE(harness.wait_until(
      [&](const PageReport&) {
        const auto now = frames_drawn();
        return now && *now > *before + 10;
      },
      10s))
      << "the page does not draw again once seen";
}

INSTANTIATE_TEST_SUITE_P(Window, HiddenWindow,
                         ::testing::Values(HidingCase{"Minimised", desktop::Hiding::minimised},
                                           HidingCase{"OnAnotherWorkspace",
                                                      desktop::Hiding::on_another_workspace},
                                           HidingCase{"FullyCovered", desktop::Hiding::fully_covered}),
                         [](const auto& info) { return std::string(info.param.name); });

// WAYLAND_DISPLAY names the compositor's socket by its name in the runtime
// folder or by its path, in that folder or anywhere else (as every other
// test here gives it): the window opens either way, and so does the page,
// in a web process of its own.
struct DisplayCase {
  const char* name;
  bool own_runtime_folder;  // the program's, away from the compositor's
  bool as_path;
};

class WaylandDisplay : public AppWindow, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(WaylandDisplay, NamedEitherWayOpensTheWindowAndThePage) {
  if (desktop::kind() != desktop::Kind::wayland) {
    GTEST_SKIP() << "on " << desktop::name() << " the window does not open on Wayland";
  }
  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  const std::string socket = getenv("WAYLAND_DISPLAY");
  EnvironmentChanges changes;
  if (!GetParam().own_runtime_folder) changes["XDG_RUNTIME_DIR"] = runtime;
  changes["WAYLAND_DISPLAY"] = GetParam().as_path ? (fs::path(runtime) / socket).string() : socket;
  launch(true, changes);
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive()) << app->standard_error();
  EXPECT_EQ(descendants_named(app->pid(), "WebKitWebProces").size(), 1u);
  EXPECT_TRUE(app->running());
}

INSTANTIATE_TEST_SUITE_P(Window, WaylandDisplay,
                         ::testing::Values(DisplayCase{"AsANameInTheRuntimeFolder", false, false},
                                           DisplayCase{"AsAPathInTheRuntimeFolder", false, true},
                                           DisplayCase{"AsAPathOutsideTheRuntimeFolder", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWindow, WithoutAServerThePageIsToldWithCode6) {
  launch(false);
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }))
      << app->standard_error();
  EXPECT_EQ(harness.report().errors, std::vector<std::string>{kErrorText + " Audio error 6"});
  EXPECT_TRUE(frames_stay_away(500ms));

  ASSERT_TRUE(post_text("Spotify"));  // the browser opens all the same
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.errors.size() == 2; }));
  harness.wait_until([&](const PageReport&) { return !layout.opened().empty(); });
  EXPECT_EQ(layout.opened(), std::vector<std::string>{"https://open.spotify.com/"});
}

// The desktop's close, or the keys that close a GNOME application's window.
struct CloseCase {
  const char* name;
  const char* keys;  // none: the desktop closes the window
};

class ClosingTheWindow : public AppWindow, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTheWindow, EndsTheProgramAndReleasesTheAudio) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(server->holds_glowbeat_objects());
  if (GetParam().keys == nullptr) {
    desktop::close(window);
  } else {
    desktop::activate(window);
    desktop::key(GetParam().keys);
  }
  const auto status = app->wait(20s);
  ASSERT_TRUE(status) << "still running after its window closed";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(server_lets_go());
}

INSTANTIATE_TEST_SUITE_P(Window, ClosingTheWindow,
                         ::testing::Values(CloseCase{"ByTheDesktop", nullptr},
                                           CloseCase{"WithCtrlQ", "ctrl+q"},
                                           CloseCase{"WithCtrlW", "ctrl+w"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that stops answering holds whatever the capture asks of it:
// closing the window still ends the program, whether a start is waiting for
// the server or a capture was running when it stalled.
struct ClosingCase {
  const char* name;
  bool capturing_first;
};

class ClosingOnAStalledServer : public AppWindow, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingOnAStalledServer, EndsTheProgram) {
  launch();
  if (GetParam().capturing_first) {
    ASSERT_TRUE(post_text("start"));
    ASSERT_TRUE(frames_arrive());
  }
  ASSERT_TRUE(server->stall());
  struct Resume {
    const AudioServer& server;
    ~Resume() { server.resume(); }
  } resume{*server};
  // A start now waits for the server, either the user's or, after the
  // stalled capture is given up, the one that tries to resume it.
  if (!GetParam().capturing_first) {
    ASSERT_TRUE(post_text("start"));
  }
  harness.pass(GetParam().capturing_first ? 2500ms : 300ms);
  desktop::close(window);
  const auto status = app->wait(20s);
  ASSERT_TRUE(status) << "still running after its window closed";
  EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Window, ClosingOnAStalledServer,
                         ::testing::Values(ClosingCase{"WhileAStartWaits", false},
                                           ClosingCase{"WhileCapturing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- from run to run

fs::path state_file(const AppLayout& layout) { return layout.root() / "xdg/config/glowbeat/state.ini"; }

// Closes the window as its close button does and waits for the program's end.
::testing::AssertionResult closes_cleanly(ChildProcess& program, desktop::WindowId window) {
  desktop::close(window);
  const auto status = program.wait(20s);
  if (!status) return ::testing::AssertionFailure() << "still running after its window closed";
  if (*status != 0) return ::testing::AssertionFailure() << "ended with status " << *status;
  return ::testing::AssertionSuccess();
}

TEST_F(AppWindow, ComesBackAtItsSizeAndPlaceAndListeningAsItWasLeft) {
  launch();
  desktop::resize(window, 900, 600);
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.width == 900 && r.height == 600; }, 5s));
  // Only where a program is told its place and may choose it.
  const bool placed_by_program = desktop::kind() == desktop::Kind::x11;
  if (placed_by_program) {
    ASSERT_EQ(run({"xdotool", "windowmove", std::to_string(window), "130", "70"}).status, 0);
    harness.wait_until([&](const PageReport&) { return desktop::geometry(window)->x == 130; }, 5s);
  }
  const auto left = desktop::geometry(window);
  ASSERT_TRUE(left);
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(closes_cleanly(*app, window));
  ASSERT_TRUE(fs::is_regular_file(state_file(layout)));

  // Listening again by itself: frames come with nothing posted.
  launch();
  const auto back = desktop::geometry(window);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 900);
  EXPECT_EQ(back->height, 600);
  EXPECT_EQ(harness.report().width, 900);
  if (placed_by_program) {
    EXPECT_EQ(back->x, left->x);
    EXPECT_EQ(back->y, left->y);
  } else {
    std::printf("on %s the desktop places the window; only its size comes back\n", desktop::name().c_str());
  }
  EXPECT_TRUE(frames_arrive()) << app->standard_error();

  // Stopped, it comes back stopped.
  ASSERT_TRUE(post_text("stop"));
  ASSERT_TRUE(closes_cleanly(*app, window));
  launch();
  EXPECT_TRUE(frames_stay_away(1500ms));
  EXPECT_FALSE(server->holds_glowbeat_objects());
}

// A full-screen window comes back at the size it had before full screen.
TEST_F(AppWindow, LeftFullScreenItComesBackAtItsWindowedSize) {
  launch();
  desktop::resize(window, 800, 560);
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.width == 800; }, 5s));
  ASSERT_TRUE(post_text("full"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.width > 800; }, 5s));
  ASSERT_TRUE(closes_cleanly(*app, window));
  launch();
  const auto back = desktop::geometry(window);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 800);
  EXPECT_EQ(back->height, 560);
}

// What the state file may hold after a crash, a bad disk or a hand edit:
// the window opens at its defaults and one line says why.
struct DamagedStateCase {
  const char* name;
  const char* text;       // the file's contents; none: a folder in its place
  const char* complaint;  // what standard error says
};

class DamagedState : public AppWindow, public ::testing::WithParamInterface<DamagedStateCase> {};

TEST_P(DamagedState, OpensWithTheDefaultsAndSaysSo) {
  const fs::path file = state_file(layout);
  fs::create_directories(file.parent_path());
  if (GetParam().text == nullptr) {
    fs::create_directories(file);
  } else {
    std::ofstream(file, std::ios::binary) << GetParam().text;
  }
  launch();
  const auto placed = desktop::geometry(window);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width, 1060);
  EXPECT_EQ(placed->height, 690);
  EXPECT_TRUE(frames_stay_away(500ms));
  EXPECT_NE(app->standard_error().find(GetParam().complaint), std::string::npos) << app->standard_error();
  EXPECT_TRUE(app->running());
}

INSTANTIATE_TEST_SUITE_P(
    Window, DamagedState,
    ::testing::Values(
        DamagedStateCase{"Binary", "\x89PNG\r\n\x1a\n\xff\xfe[window", "cannot be read"},
        DamagedStateCase{"NotANumber", "[window]\nwidth=wide\nheight=600\n", "window.width"},
        DamagedStateCase{"BeyondAnyScreen", "[window]\nwidth=900\nheight=99999999\n", "window.height"},
        DamagedStateCase{"ListeningNotAFlag", "[capture]\nlistening=maybe\n", "capture.listening"},
        DamagedStateCase{"AFolderInItsPlace", nullptr, "cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real page's view, kept by the program: it survives a wipe of WebKit's
// data and cache, and a choice the page kept in its own storage before is
// taken over once.
TEST_F(AppWindow, ThePagesViewSurvivesAWipeOfWebKitsFolders) {
  layout.put_real_page(harness.port());
  launch();
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("view").empty(); }));
  const std::string first = reports("view").back();
  desktop::activate(window);
  desktop::key("2");
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return reports("view").back() != first; }, 5s));
  const std::string chosen = reports("view").back();
  ASSERT_TRUE(closes_cleanly(*app, window));
  EXPECT_NE(read_text(state_file(layout)).find(chosen), std::string::npos) << read_text(state_file(layout));

  fs::remove_all(layout.root() / "xdg/data/io.glowbeat.Glowbeat");
  fs::remove_all(layout.root() / "xdg/cache/io.glowbeat.Glowbeat");
  const auto seen = reports("view").size();
  launch();
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return reports("view").size() > seen; }));
  EXPECT_EQ(reports("view").back(), chosen);
}

TEST_F(AppWindow, AViewTheOldPageKeptInItsOwnStorageIsTakenOver) {
  layout.put_real_page(harness.port());
  // The page's own storage as an earlier version left it, written before
  // the page's scripts run.
  const fs::path index = layout.root() / "share/glowbeat/index.html";
  std::string page = read_text(index);
  const auto head = page.find("<script");
  ASSERT_NE(head, std::string::npos);
  page.insert(head, "<script src=\"earlier.js\"></script>\n");
  layout.put_page_file("index.html", page);
  layout.put_page_file("earlier.js",
                       "if (!window.glowbeatSettings || window.glowbeatSettings.saved === null)\n"
                       "  localStorage.setItem('glowbeat.display', '{\"view\":\"bands\",\"bands\":6}');\n");
  launch();
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return !reports("view").empty(); }));
  EXPECT_EQ(reports("view").back(), "bands");
  ASSERT_TRUE(harness.wait_until(
      [&](const PageReport&) {
        return read_text(state_file(layout)).find("\"bands\":6") != std::string::npos;
      },
      5s))
      << read_text(state_file(layout));
}

// ---------------------------------------------------------------- one program

TEST_F(AppWindow, ASecondLaunchShowsTheFirstWindowAndEnds) {
  launch();
  const auto environment = layout.environment(server->pulse_server());
  const RunResult second = run({layout.program().string()}, environment);
  EXPECT_EQ(second.status, 0) << second.err;
  harness.pass(1500ms);
  EXPECT_EQ(harness.report().ready, 1) << "a second page came up";
  EXPECT_TRUE(app->running());
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());
}

// Without a session bus no launch can find another: each runs on its own.
TEST_F(AppWindow, WithoutASessionBusItStartsAllTheSame) {
  launch(true, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (layout.root() / "no-bus").string()}});
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());
}

// ---------------------------------------------------------------- where it cannot start

struct UnusablePlaceCase {
  const char* name;
  std::function<void(const AppLayout&, EnvironmentChanges&, std::vector<std::string>&)> prepare;
  const char* sentence;  // what the one line on standard error says
};

class UnusablePlace : public AppWindow, public ::testing::WithParamInterface<UnusablePlaceCase> {};

TEST_P(UnusablePlace, SaysSoInOneSentenceAndEndsWithStatus1) {
  EnvironmentChanges environment = layout.environment(server->pulse_server());
  std::vector<std::string> command{layout.program().string()};
  GetParam().prepare(layout, environment, command);
  const RunResult result = run(command, environment);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().sentence), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(result.err.starts_with("glowbeat: ")) << result.err;
}

void limit_address_space(std::vector<std::string>& command, const std::string& bytes) {
  command.insert(command.begin(), {"prlimit", "--as=" + bytes, "--"});
}

void a_file_in_place_of(const AppLayout& layout, EnvironmentChanges& environment, const char* variable,
                        const std::string& folder) {
  const fs::path file = layout.root() / folder;
  fs::remove_all(file);
  std::ofstream(file) << "not a folder\n";
  environment[variable] = file.string();
}

INSTANTIATE_TEST_SUITE_P(
    Window, UnusablePlace,
    ::testing::Values(
        UnusablePlaceCase{"AddressSpace1GiB",
                          [](const AppLayout&, EnvironmentChanges&, std::vector<std::string>& command) {
                            limit_address_space(command, std::to_string(1ull << 30));
                          },
                          "address-space limit (ulimit -v) of 1.0 GiB is too small"},
        UnusablePlaceCase{"AddressSpace4GiB",
                          [](const AppLayout&, EnvironmentChanges&, std::vector<std::string>& command) {
                            limit_address_space(command, std::to_string(4ull << 30));
                          },
                          "WebKit reserves about 8 GiB"},
        UnusablePlaceCase{"AddressSpace8GiBHardAsWell",
                          [](const AppLayout&, EnvironmentChanges&, std::vector<std::string>& command) {
                            limit_address_space(command, std::to_string(8ull << 30));
                          },
                          "at least 8.5 GiB"},
        UnusablePlaceCase{
            "ConfigurationHomeIsAFile",
            [](const AppLayout& layout, EnvironmentChanges& environment, std::vector<std::string>&) {
              a_file_in_place_of(layout, environment, "XDG_CONFIG_HOME", "config-file");
            },
            "configuration folder"},
        UnusablePlaceCase{
            "DataHomeIsAFile",
            [](const AppLayout& layout, EnvironmentChanges& environment, std::vector<std::string>&) {
              a_file_in_place_of(layout, environment, "XDG_DATA_HOME", "data-file");
            },
            "XDG_DATA_HOME"},
        UnusablePlaceCase{
            "CacheHomeIsAFile",
            [](const AppLayout& layout, EnvironmentChanges& environment, std::vector<std::string>&) {
              a_file_in_place_of(layout, environment, "XDG_CACHE_HOME", "cache-file");
            },
            "XDG_CACHE_HOME"},
        UnusablePlaceCase{
            "HomeIsAFileAndNoXdgFolderIsSet",
            [](const AppLayout& layout, EnvironmentChanges& environment, std::vector<std::string>&) {
              a_file_in_place_of(layout, environment, "HOME", "home-file");
              for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                environment[variable] = std::nullopt;
            },
            "home-file/.config/glowbeat (Not a directory)"},
        // Root writes into any folder: the program runs as nobody there.
        UnusablePlaceCase{
            "ConfigurationHomeIsNotWritable",
            [](const AppLayout& layout, EnvironmentChanges& environment, std::vector<std::string>& command) {
              const fs::path config = layout.root() / "xdg/config";
              fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
              if (geteuid() == 0) {
                fs::permissions(layout.root(), fs::perms::others_read | fs::perms::others_exec,
                                fs::perm_options::add);
                command.insert(command.begin(),
                               {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
              }
              environment["XDG_CONFIG_HOME"] = config.string();
            },
            "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// A soft limit below what WebKit needs, under a hard one that allows it:
// the program raises its own and opens the window.
TEST_F(AppWindow, ASoftAddressSpaceLimitIsRaisedWhereTheHardOneAllows) {
  EnvironmentChanges environment = layout.environment(server->pulse_server());
  app = std::make_unique<ChildProcess>(
      std::vector<std::string>{"prlimit", "--as=" + std::to_string(4ull << 30) + ":unlimited", "--",
                               layout.program().string()},
      environment, layout.root() / "glowbeat");
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready > 0; })) << app->standard_error();
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());
}

TEST_F(AppWindow, MissingPageIsReportedAndEndsWithAFailure) {
  AppLayout bare(harness.port(), false);
  const RunResult result = run({bare.program().string()}, bare.environment(server->pulse_server()));
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("index.html"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find((bare.root() / "share/glowbeat/index.html").string()), std::string::npos)
      << result.err;
}

// Started where there is no desktop, as over a plain remote shell: a
// sentence that says so, and a failure.
TEST_F(AppWindow, WithoutADisplayItSaysSoAndEndsWithAFailure) {
  auto environment = layout.environment(server->pulse_server());
  environment["DISPLAY"] = std::nullopt;
  environment["WAYLAND_DISPLAY"] = std::nullopt;
  const RunResult result = run({layout.program().string()}, environment);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("glowbeat: no display to open the window on"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("--test"), std::string::npos) << result.err;
}

// As a desktop would start it: the installed entry, with the real page.
TEST_F(AppWindow, InstalledEntryLaunchesTheRealPage) {
  const fs::path prefix = layout.root() / "prefix";
  const RunResult install = run({"cmake", "--install", GLOWBEAT_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* file :
       {"bin/glowbeat", "share/glowbeat/index.html", "share/applications/io.glowbeat.Glowbeat.desktop",
        "share/icons/hicolor/scalable/apps/io.glowbeat.Glowbeat.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const fs::path entry = prefix / "share/applications/io.glowbeat.Glowbeat.desktop";
  const RunResult valid = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

  auto environment = layout.environment(server->pulse_server());
  environment["PATH"] = (prefix / "bin").string() + ":" + getenv("PATH");
  ChildProcess launcher({"gio", "launch", entry.string()}, environment, layout.root() / "gio-launch");
  ASSERT_TRUE(launcher.wait(20s));

  // The launched program is the desktop's child, not ours: found by its own
  // file, which is unique to this test.
  pid_t pid = 0;
  harness.wait_until(
      [&](const PageReport&) {
        pid = process_of(prefix / "bin/glowbeat");
        return pid > 0;
      },
      20s);
  ASSERT_GT(pid, 0) << launcher.standard_error();
  struct Reaper {
    pid_t pid;
    ~Reaper() { kill(pid, SIGKILL); }
  } reaper{pid};
  const auto found = desktop::find_window(pid);
  ASSERT_TRUE(found);
  // The installed program finds its icon beside itself.
  if (desktop::program_on_x11()) {
    EXPECT_TRUE(shows_the_applications_icon(*x11::find_window(pid)));
  }
  EXPECT_EQ(desktop::application_id(*found), expected_application_id());

  // The real page: Space starts and stops listening.
  const auto placed = desktop::geometry(*found);
  ASSERT_TRUE(placed);
  const fs::path shot = artifact("app-real-page.png");
  ASSERT_TRUE(desktop::screenshot_once_painted(shot, *placed));
  desktop::activate(*found);
  desktop::key("space");
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return server->holds_glowbeat_objects(); }, 10s));
  harness.pass(2s);  // a moment of live frames on the display
  EXPECT_TRUE(desktop::screenshot_once_painted(shot, *placed));
  desktop::key("space");
  EXPECT_TRUE(server_lets_go());

  desktop::close(*found);
  EXPECT_TRUE(harness.wait_until([&](const PageReport&) { return has_ended(pid); }, 20s));
}

// Where PipeWire serves the outputs, the program captures through PipeWire's
// own library, and stop lets go of everything it held there.
class AppWindowOnPipeWire : public AppWindow {
 protected:
  void SetUp() override {
    AppWindow::SetUp();
    char name[] = "/tmp/glowbeat-pipewire-XXXXXX";
    pipewire = std::make_unique<AudioServer>(mkdtemp(name), "pipewire");
    ASSERT_TRUE(pipewire->started()) << "no PipeWire server for the test";
    player = pipewire->play_silence();  // the capture keeps no idle output awake
    EnvironmentChanges environment = layout.environment(pipewire->pulse_server());
    environment["PIPEWIRE_REMOTE"] = pipewire->pipewire_remote();
    app = std::make_unique<ChildProcess>(std::vector<std::string>{layout.program().string()}, environment,
                                         layout.root() / "glowbeat");
    ASSERT_TRUE(desktop::find_window(app->pid())) << app->standard_error();
    ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready > 0; })) << app->standard_error();
  }
  void TearDown() override {
    app.reset();
    player.reset();
    pipewire.reset();
  }

  std::unique_ptr<AudioServer> pipewire;
  std::unique_ptr<ChildProcess> player;
};

TEST_F(AppWindowOnPipeWire, CapturesThroughPipeWiresOwnLibraryAndLetsGoOnStop) {
  const AudioServer& pipewire = *this->pipewire;

  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive(10)) << app->standard_error();
  EXPECT_EQ(harness.report().rate, 48000.0);
  EXPECT_TRUE(harness.report().errors.empty());
  // A client of PipeWire itself, not of its PulseAudio server.
  const std::string clients = pipewire.pactl({"list", "clients"});
  const std::size_t ours = clients.find("application.name = \"Glowbeat Music\"");
  ASSERT_NE(ours, std::string::npos) << clients;
  const std::size_t from = clients.rfind("Client #", ours);
  const std::size_t to = clients.find("Client #", ours);
  const std::string block = clients.substr(from, to == std::string::npos ? std::string::npos : to - from);
  EXPECT_EQ(block.find("pipewire-pulse"), std::string::npos) << block;

  ASSERT_TRUE(post_text("stop"));
  harness.pass(500ms);
  EXPECT_TRUE(frames_stay_away());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pipewire.holds_glowbeat_objects() && std::chrono::steady_clock::now() < deadline)
    harness.pass(100ms);
  EXPECT_FALSE(pipewire.holds_glowbeat_objects());
}

TEST_F(AppWindowOnPipeWire, ALostDaemonIsReportedWithinASecondAndCaptureComesBackByItself) {
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive()) << app->standard_error();
  const auto killed = std::chrono::steady_clock::now();
  pipewire->kill_now();
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return !r.errors.empty(); }, 20s))
      << app->standard_error();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  EXPECT_EQ(harness.report().errors, std::vector<std::string>{kErrorText + " Audio error 11"});

  ASSERT_TRUE(pipewire->start_again());
  player = pipewire->play_silence();
  EXPECT_TRUE(frames_arrive()) << app->standard_error();
  EXPECT_EQ(harness.report().rate, 48000.0);
  EXPECT_EQ(harness.report().errors.size(), 1u);
}

}  // namespace
}  // namespace glowbeat::testing
