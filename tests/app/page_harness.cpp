/*
 * Runs a local websocket server through which a page under test reports what it shows and receives
 * commands. Connections and messages are handled while the main context is iterated, as
 * wait_until() and pass() do. Each text message goes through on_message() to take(), which folds
 * it into one shared report, and the conditions given to wait_until() are checked against that
 * report.
 */
#include "tests/app/page_harness.h"

#include <cstdio>
#include <sstream>

namespace glowbeat::testing {

PageHarness::PageHarness() : server(adopt(soup_server_new(nullptr, nullptr))) {
  soup_server_add_websocket_handler(server.get(), "/harness", nullptr, nullptr, &PageHarness::on_connection,
                                    this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port, so it can be read back only after listening has
  // begun. On failure the constructor returns early and leaves the port at its initial value.
  if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "harness: %s\n", error->message);
    g_error_free(error);
    return;
  }
  GSList* uris = soup_server_get_uris(server.get());
  if (uris != nullptr) listening_port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageHarness::~PageHarness() {
  // The handlers hold a bare pointer to this object, so they are cut before the connections are
  // released; a late "closed" signal would otherwise reach a destroyed harness.
  for (auto& connection : connections) g_signal_handlers_disconnect_by_data(connection.get(), this);
  connections.clear();
  soup_server_disconnect(server.get());
}

bool PageHarness::command(const std::string& json) {
  // Newest first, so that after a reload the command goes to the current page. Closed connections
  // stay in the list, which is why the state is checked.
  for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
    if (soup_websocket_connection_get_state(it->get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(it->get(), json.c_str());
      return true;
    }
  }
  return false;
}

bool PageHarness::wait_until(const std::function<bool(const PageReport&)>& done,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of zero.
  while (!done(state)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration does not block, so the deadline is noticed even when no event arrives; the
    // short sleep keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

void PageHarness::pass(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  // The condition is the passing of time itself, and the doubled timeout leaves it room to come
  // true first.
  wait_until([&](const PageReport&) { return std::chrono::steady_clock::now() >= deadline; }, time * 2);
}

void PageHarness::on_connection(SoupServer*, SoupServerMessage*, const char*,
                                SoupWebsocketConnection* connection, gpointer self) noexcept {
  auto* harness = static_cast<PageHarness*>(self);
  // A reference of its own keeps the connection alive after this handler returns.
  harness->connections.push_back(retain(connection));
  g_signal_connect(connection, "message", G_CALLBACK(&PageHarness::on_message), harness);
  g_signal_connect(connection, "closed", G_CALLBACK(&PageHarness::on_closed), harness);
  ++harness->state.connections;
  ++harness->state.open;
  // Frames are counted afresh for each connection, while lines, presses and errors carry on across
  // reloads.
  harness->state.frames = 0;
}

void PageHarness::on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) noexcept {
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
  // The bytes need not end in a null, so the size is passed along.
  static_cast<PageHarness*>(self)->take(std::string(data, size));
}

void PageHarness::on_closed(SoupWebsocketConnection*, gpointer self) noexcept {
  --static_cast<PageHarness*>(self)->state.open;
}

// One line a report: "ready WIDTH HEIGHT HREF", "size WIDTH HEIGHT", "bins
// COUNT LENGTH INTEGERS RATE PEAK", "press X Y", "error MESSAGE".
void PageHarness::take(const std::string& line) {
  // Stored before parsing, so a report of an unknown kind can still be found here.
  state.lines.push_back(line);
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  if (kind == "ready") {
    in >> state.width >> state.height >> state.href;
    ++state.ready;
  } else if (kind == "size") {
    in >> state.width >> state.height;
  } else if (kind == "bins") {
    int integers = 0;
    in >> state.frames >> state.bins >> integers >> state.rate >> state.peak >> state.peak_level >>
        state.lowest_level;
    // The page's yes or no arrives as a number, and only 1 counts as yes.
    state.integers = integers == 1;
  } else if (kind == "press") {
    // Read only to get past it: "press 12 40" records 40.
    int x = 0;
    int y = 0;
    in >> x >> y;
    state.presses.push_back(y);
  } else if (kind == "error") {
    std::string message;
    // A message may contain blanks, so the rest of the line is taken, without the blank that
    // separates it from the kind.
    std::getline(in >> std::ws, message);
    state.errors.push_back(message);
  }
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace glowbeat::testing
