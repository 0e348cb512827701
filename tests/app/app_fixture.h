#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "tests/app/capture_feed.h"
#include "tests/app/recording_shell.h"
#include "tests/support/scripted_capture.h"

namespace glowbeat::testing {

// An activated App over the scripted backend and recording stand-ins for
// the web view, the window and the browser.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    app->activate(std::make_unique<RecordingPage>(shell), std::make_unique<RecordingWindow>(shell));
  }
  ~AppTest() override { app.reset(); }

  // Posts as the page does, then lets the capture carry the command out and
  // the main context run what came back from it.
  void post(const std::string& body) {
    send(body);
    wait_for_capture();
    run_main_context();
  }
  void wait_for_capture() { AppProbe::wait_for_capture(*app); }
  std::int64_t generation() const { return AppProbe::generation(*app); }

  // Only posts: the capture carries the command out meanwhile.
  void send(const std::string& body) { app->receive(PageMessage{.main_frame = true, .body = body}); }

  // The names of the capture calls made since the last look.
  std::vector<std::string> new_calls() {
    std::vector<std::string> names = capture.calls();
    capture.clear_calls();
    return names;
  }

  ScriptedCapture capture;
  ShellRecord shell;
  RecordingBrowser browser{shell, capture};
  std::shared_ptr<App> app = App::create(capture, browser);
};

inline const std::vector<std::string> kStartCalls = {"start"};
inline const std::vector<std::string> kStopCalls = {"stop"};

inline std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

}  // namespace glowbeat::testing
