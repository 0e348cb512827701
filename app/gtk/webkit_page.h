#pragma once

#include <webkit/webkit.h>

#include <string>

#include "app/gobject_ptr.h"
#include "app/shell.h"

namespace glowbeat {

class App;

// The WebKit web view that shows the page, and nothing but the page: every
// navigation, of any frame, is put to App::allows_navigation, no new window
// opens, nothing dropped onto it loads, and it has no context menu. Messages
// the page posts to "output" go to App::receive while the view shows the
// page. When the page's web process dies, App::page_lost runs and the page
// loads again.
//
// WebKitGTK tells a message handler nothing of the frame that posted, so the
// handler lives in an isolated script world and a relay injected there, into
// the page's top frame only, passes on just the top frame's own messages. A
// small bridge in the page's world gives the page its usual
// window.webkit.messageHandlers.output.postMessage(text). Frames inside the
// page run no script but the page's own files.
//
// Frames reach the page through the page's extension, a module that WebKit
// loads into the page's process (page_extension/), once it says it is
// there; until then, or without it, as script calls.
class WebKitPage final : public PageView {
 public:
  // `page_address` is the file address of index.html.
  WebKitPage(App& app, std::string page_address);
  ~WebKitPage() override;
  WebKitPage(const WebKitPage&) = delete;
  WebKitPage& operator=(const WebKitPage&) = delete;

  WebKitWebView* web_view() const { return view.get(); }
  void load();
  void evaluate_javascript(const std::string& script) override;
  void receive_bins(const SpectrumFrame& frame, double rate) override;

 private:
  bool shows_page() const;
  static void on_message(WebKitUserContentManager* manager, JSCValue* value, gpointer self) noexcept;
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept;
  static gboolean on_reload_due(gpointer self) noexcept;
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, gpointer hit_test,
                                  gpointer self) noexcept;

  App& app;
  const std::string page_address;
  std::string frame_json;  // the frame call's argument, its room kept from frame to frame
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;
  SignalConnection message_connection;
  SignalConnection policy_connection;
  SignalConnection load_connection;
  SignalConnection terminated_connection;
  SignalConnection extension_connection;
  SignalConnection context_menu_connection;
  bool extension_ready = false;  // the page's web process takes frames as messages
  gint64 last_loss = 0;          // when the web process last died, monotonic
  guint reload_source = 0;       // a reload after a pause, waiting
};

}  // namespace glowbeat
