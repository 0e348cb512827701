#include "app/app.h"

#include <string>
#include <utility>

#include "analysis/sample_rate_text.h"
#include "app/main_dispatch.h"
#include "app/services.h"

namespace glowbeat {
namespace {

// The same words for every cause; the code tells them apart. No quote or
// backslash in them, so they stand as they are inside the script's string.
constexpr std::string_view kCaptureErrorText =
    "Glowbeat could not capture the system audio. Check that PulseAudio or PipeWire is running, then try "
    "again.";

std::string capture_error_script(std::int64_t code) {
  std::string script = "error('";
  script += kCaptureErrorText;
  script += " Audio error ";
  script += std::to_string(code);
  script += "')";
  return script;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The scheme of `address` in lower case; empty when it has none.
std::string scheme_of(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = address.substr(0, colon);
  const char first = scheme.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
  std::string lower;
  for (char c : scheme) {
    if (!is_scheme_char(c)) return {};
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

}  // namespace

std::shared_ptr<App> App::create(CaptureBackend& capture, Browser& browser) {
  // Before the tap's queue exists: its frames come back through this queue.
  open_main_queue();
  return std::make_shared<App>(Key{}, capture, browser);
}

App::App(Key, CaptureBackend& capture, Browser& browser) : tap(capture), browser(browser) {}

App::~App() = default;

void App::launched(std::unique_ptr<PageView> page, std::unique_ptr<MainWindow> window) {
  web = std::move(page);
  win = std::move(window);
}

bool App::allows_navigation(std::optional<std::string_view> address) {
  return address && scheme_of(*address) == "file";
}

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
  if (body == "stop") {
    tap.stop();
    return;
  }
  if (auto address = service_address(body)) browser.open(*address);
  tap.start(frame_callback(session), error_callback(session));
}

// The capture goes before the program does, as the server expects of a
// client that ends.
void App::will_terminate() {
  tap.stop();
  tap.wait();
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
    post_to_main([self, generation, code = error.code] {
      if (auto app = self.lock()) app->fail(generation, code);
    });
  };
}

// A failed start, or a capture lost while running, of the current command.
void App::fail(std::int64_t generation, std::int64_t code) {
  if (generation != session || !web) return;
  web->evaluate_javascript(capture_error_script(code));
}

void App::deliver(std::int64_t generation, const SpectrumFrame& frame, double rate) {
  if (generation != session || !web) return;
  std::string script;
  // Room for the frame's text as append_frame_text writes it, so it never grows.
  script.reserve(32 + frame_text_room(frame.size()));
  script += "receiveBins(";
  append_frame_text(script, frame);
  script += ',';
  script += sample_rate_text(rate);
  script += ')';
  web->evaluate_javascript(script);
}

}  // namespace glowbeat
