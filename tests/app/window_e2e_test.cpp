// The program as a person meets it: the real glowbeat binary in a real
// WebKitGTK window on an X desktop (scripts/desktop-session: Xvfb, openbox),
// capturing from a real PulseAudio server that plays a tone. The test page
// beside the program reports over a socket what it receives and does what
// the test tells it: it posts messages as any page does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/app/app_layout.h"
#include "tests/app/audio_server.h"
#include "tests/app/child_process.h"
#include "tests/app/page_harness.h"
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
  void launch(bool with_server = true) {
    app = std::make_unique<ChildProcess>(std::vector<std::string>{layout.program().string()},
                                         layout.environment(with_server ? server->pulse_server() : ""),
                                         layout.root() / "glowbeat");
    const auto found = x11::find_window(app->pid());
    ASSERT_TRUE(found) << "no window; the program said:\n" << app->standard_error();
    window = *found;
    ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready > 0; }))
        << "the page never came up; the program said:\n"
        << app->standard_error();
  }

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
  x11::WindowId window = 0;
};

TEST_F(AppWindow, OpensCentredWithThePageCoveringAllOfIt) {
  launch();
  const auto area = x11::screen();
  const auto placed = x11::geometry(window);
  ASSERT_TRUE(area && placed);
  EXPECT_EQ(placed->width, 1060);
  EXPECT_EQ(placed->height, 690);
  EXPECT_NEAR(placed->x, (area->width - 1060) / 2, 1);
  EXPECT_NEAR(placed->y, (area->height - 690) / 2, 1);
  EXPECT_EQ(harness.report().width, 1060);
  EXPECT_EQ(harness.report().height, 690);
  EXPECT_TRUE(harness.report().href.ends_with("/share/glowbeat/index.html")) << harness.report().href;
  // The page reaches every edge of the window: its orange frame shows in
  // all four corners, the title bar's see-through buttons included.
  const fs::path shot = artifact("app-window.png");
  ASSERT_TRUE(x11::screenshot_once_painted(shot, *placed));
  const int right = placed->x + placed->width - 2;
  const int bottom = placed->y + placed->height - 2;
  for (const auto& [x, y] : {std::pair{placed->x + 1, placed->y + 1}, std::pair{right, placed->y + 1},
                             std::pair{placed->x + 1, bottom}, std::pair{right, bottom}}) {
    EXPECT_EQ(x11::pixel(shot, x, y), kPageFrame) << "at " << x << ", " << y;
  }
  EXPECT_NE(x11::pixel(shot, placed->x - 1, placed->y + 100), kPageFrame);  // and no further

  EXPECT_EQ(x11::minimum_size_hint(window), "520 by 460");
  x11::resize(window, 300, 200);
  harness.wait_until([](const PageReport& r) { return r.width < 1060 && r.height < 690; }, 5s);
  const auto shrunk = x11::geometry(window);
  ASSERT_TRUE(shrunk);
  EXPECT_GE(shrunk->width, 520);
  EXPECT_GE(shrunk->height, 460);
  EXPECT_EQ(harness.report().width, shrunk->width);
  EXPECT_EQ(harness.report().height, shrunk->height);
}

// The page keeps its top 40 pixels free for the window's buttons; below that
// strip every click is the page's, however tall the toolkit's title bar.
TEST_F(AppWindow, TitleBarTakesNoClickBelowThePagesTitleStrip) {
  launch();
  const auto placed = x11::geometry(window);
  ASSERT_TRUE(placed);
  for (const int y : {40, 44, 50, 120}) x11::click(placed->x + placed->width / 2, placed->y + y);
  harness.wait_until([](const PageReport& r) { return r.presses.size() >= 4; }, 5s);
  EXPECT_EQ(harness.report().presses, (std::vector<int>{40, 44, 50, 120}));
}

TEST_F(AppWindow, StartDeliversEveryFrameOfTheToneWithItsRate) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive(10)) << app->standard_error();
  const PageReport& r = harness.report();
  EXPECT_EQ(r.bins, 1536);
  EXPECT_TRUE(r.integers);
  EXPECT_EQ(r.rate, 48000.0);
  EXPECT_NEAR(r.peak, kToneBin, 1);
  EXPECT_TRUE(server->holds_glowbeat_objects());
  EXPECT_TRUE(r.errors.empty());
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

TEST_F(AppWindow, NavigationStaysOnLocalFiles) {
  launch();
  const std::string page = harness.report().href;
  ASSERT_TRUE(harness.command(R"({"do":"navigate","url":"https://www.youtube.com/"})"));
  ASSERT_TRUE(harness.command(R"({"do":"click","id":"web-link"})"));
  ASSERT_TRUE(harness.command(R"({"do":"open","url":"https://music.apple.com/"})"));
  harness.pass(1500ms);
  // The page never unloaded: its socket is still the only one, and open.
  EXPECT_EQ(harness.report().connections, 1);
  EXPECT_EQ(harness.report().open, 1);
  ASSERT_TRUE(post_text("start"));
  EXPECT_TRUE(frames_arrive());  // and it still works
  EXPECT_TRUE(layout.opened().empty());

  const std::string other = page.substr(0, page.rfind('/') + 1) + "other.html";
  ASSERT_TRUE(harness.command(R"({"do":"navigate","url":)" + json_string(other) + "}"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.ready == 2; }));
  EXPECT_EQ(harness.report().href, other);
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
  const auto area = x11::screen();
  ASSERT_TRUE(area);
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(post_text("full"));
  ASSERT_TRUE(harness.wait_until([&](const PageReport& r) { return r.width == area->width; }, 10s))
      << "width " << harness.report().width;
  EXPECT_EQ(harness.report().height, area->height);
  EXPECT_TRUE(frames_arrive());
  EXPECT_TRUE(x11::screenshot_once_painted(artifact("app-full-screen.png"), *area));

  ASSERT_TRUE(post_text("full"));
  ASSERT_TRUE(harness.wait_until([](const PageReport& r) { return r.width == 1060; }, 10s));
  EXPECT_EQ(harness.report().height, 690);
  EXPECT_TRUE(frames_arrive());
}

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

TEST_F(AppWindow, ClosingTheWindowEndsTheProgramAndReleasesTheAudio) {
  launch();
  ASSERT_TRUE(post_text("start"));
  ASSERT_TRUE(frames_arrive());
  ASSERT_TRUE(server->holds_glowbeat_objects());
  x11::close(window);
  const auto status = app->wait(20s);
  ASSERT_TRUE(status) << "still running after its window closed";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(server_lets_go());
}

TEST_F(AppWindow, MissingPageIsReportedAndEndsWithAFailure) {
  AppLayout bare(harness.port(), false);
  const RunResult result = run({bare.program().string()}, bare.environment(server->pulse_server()));
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("index.html"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find((bare.root() / "share/glowbeat/index.html").string()), std::string::npos)
      << result.err;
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
  const auto found = x11::find_window(pid);
  ASSERT_TRUE(found);

  // The real page: Space starts and stops listening.
  const auto placed = x11::geometry(*found);
  ASSERT_TRUE(placed);
  const fs::path shot = artifact("app-real-page.png");
  ASSERT_TRUE(x11::screenshot_once_painted(shot, *placed));
  run({"xdotool", "windowactivate", "--sync", std::to_string(*found)});
  run({"xdotool", "key", "space"});
  ASSERT_TRUE(harness.wait_until([&](const PageReport&) { return server->holds_glowbeat_objects(); }, 10s));
  harness.pass(2s);  // a moment of live frames on the display
  EXPECT_TRUE(x11::screenshot_once_painted(shot, *placed));
  run({"xdotool", "key", "space"});
  EXPECT_TRUE(server_lets_go());

  x11::close(*found);
  EXPECT_TRUE(harness.wait_until([&](const PageReport&) { return kill(pid, 0) != 0; }, 20s));
}

}  // namespace
}  // namespace glowbeat::testing
