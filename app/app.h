#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/frame.h"
#include "app/services.h"
#include "app/shell.h"
#include "capture/capture_backend.h"
#include "capture/tap.h"

namespace glowbeat {

// One message the page posted to the "output" handler.
struct PageMessage {
  bool main_frame = true;           // posted by the page itself, not by a frame inside it
  std::optional<std::string> body;  // none when the body was not a string
};

// The application object: owns the capture, the web view and the window, and
// speaks the page's protocol. Everything here runs on the main thread; frames
// and capture errors reach it from the capture's threads through
// post_to_main, holding the App only weakly and carrying the generation of
// the start they belong to.
class App : public std::enable_shared_from_this<App> {
 public:
  // The capture backend and the browser must outlive the App.
  static std::shared_ptr<App> create(CaptureBackend& capture, Browser& browser);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The application was activated and the shell has built the web view and
  // the window around it; from here on the page can send messages. Called
  // once.
  void activate(std::unique_ptr<PageView> web, std::unique_ptr<MainWindow> win);

  // Whether the web view showing the page at `page` may go to `address`:
  // only to the page itself, whatever its fragment, from any frame; a request
  // without an address may not.
  static bool allows_navigation(std::string_view page, std::optional<std::string_view> address);

  void receive(const PageMessage& message);

  // The page has loaded (again): it learns whether the window is full screen.
  void page_loaded();
  // The window went into full screen or out of it.
  void full_screen_changed(bool full);
  // The page's web process has gone: capture stops, as the page would have
  // asked had it been able to, before the page loads again.
  void page_lost();

  // The application is shutting down, its last window gone: stops the
  // capture and waits a moment for it to let go of the server.
  void shutdown();
  // Whether it did: false while a start still waits for a server that does
  // not answer, which would hold the program's end for seconds.
  bool capture_released() const { return released; }

 private:
  struct Key {};
  // The tests' own view of the capture (tests/app/app_probe.h).
  friend struct AppProbe;

 public:
  App(Key, CaptureBackend& capture, Browser& browser);

 private:
  void tell_full_screen(bool full);
  void begin_capture();
  void retry(std::int64_t generation, std::uint64_t attempt);
  FrameCallback frame_callback(std::int64_t generation);
  ErrorCallback error_callback(std::int64_t generation);
  LatencyCallback latency_callback(std::int64_t generation);
  void deliver(std::int64_t generation, const SpectrumFrame& frame, double rate);
  void fail(std::int64_t generation, std::int64_t code);
  Browser::FailureCallback launch_failure_callback(const std::string& service);
  void launch_failed(const std::string& service, BrowserFailure failure);
  void tell_latency(std::int64_t generation, double seconds);
  MutedCallback muted_callback(std::int64_t generation);
  void tell_muted(std::int64_t generation, bool muted);

  Tap tap;
  std::unique_ptr<PageView> web;
  std::unique_ptr<MainWindow> win;
  std::int64_t session = 0;
  bool released = false;
  // The code the page was last told for this generation, until a frame
  // comes: a start tried again says nothing while the failure stays the same.
  std::optional<std::int64_t> told;
  // The running capture was lost and nothing has stopped it or brought it
  // back since: a start asked meanwhile goes on trying as the lost one does.
  bool recovering = false;
  std::uint64_t attempts = 0;  // names each failed start, so that one retry follows it
  Browser& browser;
  ServiceLaunches launches;
};

}  // namespace glowbeat
