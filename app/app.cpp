#include "app/app.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "app/main_dispatch.h"
#include "app/services.h"

namespace glowbeat {
namespace {

// The same words for every cause; the code tells them apart (docs/protocol.md
// lists the codes and the error call's form). No quote or
// backslash in them, so they stand as they are inside the script's string.
constexpr std::string_view kCaptureErrorText =
    "Glowbeat could not capture the system audio. Check that PulseAudio or PipeWire is running, then try "
    "again.";

// The number that ends the page's message (docs/protocol.md): one for each
// kind of failure, or the failing library's own for any other.
std::int64_t page_code(const CaptureError& error) {
  switch (error.kind) {
    case CaptureFailure::no_output:
      return 5;
    case CaptureFailure::no_server:
      return 6;
    case CaptureFailure::timed_out:
      return 8;
    case CaptureFailure::lost:
      return 11;
    case CaptureFailure::other:
      break;
  }
  return error.code;
}

constexpr std::int64_t kNoOutputCode = 5;
constexpr std::int64_t kNoServerCode = 6;
constexpr std::int64_t kTimedOutCode = 8;
constexpr std::int64_t kLostCode = 11;

// How long a start that failed for want of an output or of an answer waits
// before it is tried again, as long as a lost capture waits (Tap): an output
// that appears, or a server that answers, is captured within this and the
// start's own time.
constexpr std::chrono::milliseconds kRetryEvery = kResumeInterval;

// How long the end of the program waits for the capture to let go.
constexpr std::chrono::milliseconds kReleaseOnExit{500};

std::string capture_error_script(std::int64_t code) {
  std::string script = "error('";
  script += kCaptureErrorText;
  script += " Audio error ";
  script += std::to_string(code);
  script += "')";
  return script;
}

// `address` without its fragment.
std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

}  // namespace

std::shared_ptr<App> App::create(CaptureBackend& capture, Browser& browser) {
  // Before the tap's queue exists: its frames come back through this queue.
  open_main_queue();
  return std::make_shared<App>(Key{}, capture, browser);
}

App::App(Key, CaptureBackend& capture, Browser& browser) : tap(capture), browser(browser) {}

App::~App() = default;

void App::activate(std::unique_ptr<PageView> page, std::unique_ptr<MainWindow> window) {
  web = std::move(page);
  win = std::move(window);
}

bool App::allows_navigation(std::string_view page, std::optional<std::string_view> address) {
  return address && !page.empty() && without_fragment(*address) == without_fragment(page);
}

// The commands, "full", "stop", a service's name or anything else, are those
// of docs/protocol.md.
void App::receive(const PageMessage& message) {
  if (!message.main_frame || !message.body) return;
  const std::string& body = *message.body;

  if (body == "full") {
    if (win) win->toggle_full_screen();
    return;
  }

  // The tap only takes note of what is wanted: connecting to the server and
  // letting go of it happen off this thread, and how a start went comes
  // back as frames or an error of its generation.
  ++session;
  told.reset();
  if (body == "stop") {
    recovering = false;
    tap.stop();
    return;
  }
  if (auto address = launches.launch(body, ServiceLaunches::Clock::now()))
    browser.open(*address, launch_failure_callback(body));
  begin_capture();
}

void App::begin_capture() {
  tap.start(frame_callback(session), error_callback(session), latency_callback(session),
            muted_callback(session));
}

void App::page_loaded() {
  if (win) tell_full_screen(win->is_full_screen());
}

void App::full_screen_changed(bool full) { tell_full_screen(full); }

// Called as a page function that a page without it simply lacks; see
// docs/protocol.md.
void App::tell_full_screen(bool full) {
  if (web) web->evaluate_javascript(full ? "fullScreenChanged(true)" : "fullScreenChanged(false)");
}

void App::page_lost() {
  ++session;
  told.reset();
  recovering = false;
  tap.stop();
}

// The capture goes before the program does, as the server expects of a
// client that ends; but a server that does not answer holds a start under
// way for seconds, and the window has already gone.
void App::shutdown() {
  ++session;  // no retry may start a capture after this
  tap.stop();
  released = tap.wait_for(kReleaseOnExit);
}

// Runs on the capture's queue: it only hands the frame over, moved, with what
// the main thread needs to tell whether it is still wanted.
FrameCallback App::frame_callback(std::int64_t generation) {
  return [self = weak_from_this(), generation](SpectrumFrame&& frame, double rate) {
    post_to_main([self, generation, frame = std::move(frame), rate] {
      if (auto app = self.lock()) app->deliver(generation, frame, rate);
    });
  };
}

// Runs on a capture thread, like the frame callback: the error goes to the
// main thread with its generation.
ErrorCallback App::error_callback(std::int64_t generation) {
  return [self = weak_from_this(), generation](const CaptureError& error) {
    post_to_main([self, generation, code = page_code(error)] {
      if (auto app = self.lock()) app->fail(generation, code);
    });
  };
}

// Runs on the main thread, maybe after the App has gone.
Browser::FailureCallback App::launch_failure_callback(const std::string& service) {
  return [self = weak_from_this(), service](BrowserFailure failure) {
    if (auto app = self.lock()) app->launch_failed(service, failure);
  };
}

// Called as a page function that a page without it simply lacks, as
// fullScreenChanged is; the service's name is one of the table's, which
// holds no quote.
void App::launch_failed(const std::string& service, BrowserFailure failure) {
  if (!web) return;
  const char* why = failure == BrowserFailure::no_handler ? "no-browser" : "not-started";
  web->evaluate_javascript("serviceFailed('" + service + "','" + why + "')");
}

// Runs on the capture's queue, in order with the frames it applies to.
LatencyCallback App::latency_callback(std::int64_t generation) {
  return [self = weak_from_this(), generation](double seconds) {
    post_to_main([self, generation, seconds] {
      if (auto app = self.lock()) app->tell_latency(generation, seconds);
    });
  };
}

// Runs on the capture's queue, in order with the frames.
MutedCallback App::muted_callback(std::int64_t generation) {
  return [self = weak_from_this(), generation](bool muted) {
    post_to_main([self, generation, muted] {
      if (auto app = self.lock()) app->tell_muted(generation, muted);
    });
  };
}

// outputLatency(seconds), as docs/protocol.md has it: a page function that a
// page without it simply lacks.
void App::tell_latency(std::int64_t generation, double seconds) {
  if (generation != session || !web || !std::isfinite(seconds) || seconds < 0) return;
  char script[64];
  std::snprintf(script, sizeof script, "outputLatency(%.4f)", seconds);
  web->evaluate_javascript(script);
}

// outputMuted(muted), as docs/protocol.md has it.
void App::tell_muted(std::int64_t generation, bool muted) {
  if (generation != session || !web) return;
  web->evaluate_javascript(muted ? "outputMuted(true)" : "outputMuted(false)");
}

// A failed start, or a capture lost while running, of the current command.
// The tap starts a lost capture again by itself; a start that found no
// output, or a server that did not answer, is tried again from here, and so
// is one that found no server while a lost capture was being brought back:
// pressing start then must not end what the loss began. The page hears a
// code once, and again only when it changes.
void App::fail(std::int64_t generation, std::int64_t code) {
  if (generation != session || !web) return;
  if (code == kLostCode) recovering = true;
  const bool again = code == kNoOutputCode || code == kTimedOutCode || code == kLostCode ||
                     (recovering && code == kNoServerCode);
  if (!again) recovering = false;
  const std::int64_t shown = recovering && code == kNoServerCode ? kLostCode : code;
  if (told != shown) {
    told = shown;
    web->evaluate_javascript(capture_error_script(shown));
  }
  if (!again || code == kLostCode) return;
  post_to_main_after(kRetryEvery, [self = weak_from_this(), generation, attempt = ++attempts] {
    if (auto app = self.lock()) app->retry(generation, attempt);
  });
}

// Unless a command, or another failure, came since the failure it follows.
void App::retry(std::int64_t generation, std::uint64_t attempt) {
  if (generation != session || attempt != attempts) return;
  begin_capture();
}

// receiveBins(frame,rate), as docs/protocol.md has it.
void App::deliver(std::int64_t generation, const SpectrumFrame& frame, double rate) {
  if (generation != session || !web) return;
  told.reset();
  recovering = false;
  web->receive_bins(frame, rate);
}

}  // namespace glowbeat
