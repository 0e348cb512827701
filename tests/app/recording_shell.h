#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "analysis/sample_rate_text.h"
#include "app/shell.h"
#include "tests/support/scripted_capture.h"

namespace glowbeat::testing {

// What the App asked of the toolkit, kept apart from the stand-ins, which the
// App owns and may destroy before the test looks.
struct ShellRecord {
  std::vector<std::string> scripts;  // evaluated in the page, in order
  int full_screen_toggles = 0;
  bool full_screen = false;         // what the window answers when asked
  std::vector<std::string> opened;  // addresses given to the browser
  // For each address opened: how many capture calls had been made by then.
  std::vector<std::size_t> opened_after_calls;
  // For each address opened: what the browser calls should it not start.
  std::vector<Browser::FailureCallback> failures;
};

class RecordingPage final : public PageView {
 public:
  explicit RecordingPage(ShellRecord& record) : record(record) {}
  void evaluate_javascript(const std::string& script) override { record.scripts.push_back(script); }
  // Kept as the script that makes the same call.
  void receive_bins(const SpectrumFrame& frame, double rate) override {
    record.scripts.push_back("receiveBins(" + frame_text(frame) + "," + sample_rate_text(rate) + ")");
  }

 private:
  ShellRecord& record;
};

class RecordingWindow final : public MainWindow {
 public:
  explicit RecordingWindow(ShellRecord& record) : record(record) {}
  void toggle_full_screen() override { ++record.full_screen_toggles; }
  bool is_full_screen() const override { return record.full_screen; }

 private:
  ShellRecord& record;
};

class RecordingBrowser final : public Browser {
 public:
  RecordingBrowser(ShellRecord& record, const ScriptedCapture& capture) : record(record), capture(capture) {}
  void open(const std::string& address, FailureCallback failed) override {
    record.opened.push_back(address);
    record.opened_after_calls.push_back(capture.calls().size());
    record.failures.push_back(std::move(failed));
  }

 private:
  ShellRecord& record;
  const ScriptedCapture& capture;
};

}  // namespace glowbeat::testing
