#pragma once

#include <functional>
#include <string>

#include "analysis/frame.h"

namespace glowbeat {

// What App asks of the desktop toolkit. The GTK/WebKit shell implements these
// for real; the protocol tests put recording stand-ins in their place.

// The web view that shows the page.
class PageView {
 public:
  virtual ~PageView() = default;
  // Runs `script` in the page and forgets it: neither its result nor a script
  // error comes back.
  virtual void evaluate_javascript(const std::string& script) = 0;
  // Calls the page's receiveBins(frame, rate) with the frame's values and
  // the rate in Hz, and forgets it, as a script.
  virtual void receive_bins(const SpectrumFrame& frame, double rate) = 0;
};

// The application's one window.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void toggle_full_screen() = 0;
  virtual bool is_full_screen() const = 0;
};

// Why the desktop could not show an address.
enum class BrowserFailure {
  no_handler,  // no program is set to open web addresses
  not_started  // there is one, but it could not be started
};

// The user's default web browser.
class Browser {
 public:
  using FailureCallback = std::function<void(BrowserFailure)>;
  virtual ~Browser() = default;
  // Asks the desktop to show `address` and returns at once. Should no
  // program start for it, `failed` is called later, once, on the main
  // thread; a browser that starts and then shows nothing is not seen.
  virtual void open(const std::string& address, FailureCallback failed) = 0;
};

}  // namespace glowbeat
