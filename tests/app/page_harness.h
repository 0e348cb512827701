#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/gobject_ptr.h"

namespace glowbeat::testing {

// What the test page last told about itself.
struct PageReport {
  int connections = 0;  // pages that came up and connected, in all
  int open = 0;         // of them, those still connected
  int ready = 0;        // pages that said they were ready, in all
  std::string href;     // the address of the page that connected last
  int width = 0;        // its inner size as it was then
  int height = 0;
  long frames = 0;        // receiveBins calls, counted by the page that connected last
  int bins = 0;           // of the last frame: its length
  bool integers = false;  // whether all its values were integers
  double rate = 0;
  int peak = -1;                    // the bin that stood highest
  double peak_level = 0;            // its level
  double lowest_level = 0;          // the lowest level of the frame
  std::vector<std::string> errors;  // error() messages, in order
  std::vector<int> presses;         // the page's y of each mouse press it got
  std::vector<std::string> lines;   // every report, as it came
};

// The test's end of a WebSocket that the test page opens to 127.0.0.1: the
// page reports what it sees, the test tells it what to do. All of it runs on
// the test's main context, which wait_until iterates.
class PageHarness {
 public:
  PageHarness();
  ~PageHarness();
  PageHarness(const PageHarness&) = delete;
  PageHarness& operator=(const PageHarness&) = delete;

  int port() const { return listening_port; }
  const PageReport& report() const { return state; }

  // Sends a command (a JSON object) to the page that connected last.
  bool command(const std::string& json);

  // Iterates the main context until `done` holds or `timeout` has passed;
  // whether it held.
  bool wait_until(const std::function<bool(const PageReport&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Lets the page go on for `time` with nothing expected of it.
  void pass(std::chrono::milliseconds time);

 private:
  static void on_connection(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                            gpointer self) noexcept;
  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) noexcept;
  static void on_closed(SoupWebsocketConnection* connection, gpointer self) noexcept;
  void take(const std::string& line);

  GObjectPtr<SoupServer> server;
  std::vector<GObjectPtr<SoupWebsocketConnection>> connections;
  int listening_port = 0;
  PageReport state;
};

// A JSON string literal of `text`.
std::string json_string(const std::string& text);

}  // namespace glowbeat::testing
