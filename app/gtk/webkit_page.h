#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "app/gobject_ptr.h"
#include "app/shell.h"

namespace glowbeat {

class App;
class StateStore;

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};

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
// The page keeps its choices through window.glowbeatSettings, in the program's
// state file rather than in WebKit's storage; the same kind of bridge and
// relay carry them. Whether the page is listening is noted there too, from
// its commands, and a page that was listening when the program last ended
// starts listening again once it first loads.
//
// Frames reach the page through the page's extension, a module that WebKit
// loads into the page's process (page_extension/), once it says it is
// there; until then, or without it, as script calls.
class WebKitPage final : public PageView {
 public:
  // `page_address` is the file address of index.html.
  // `state` must outlive the page.
  WebKitPage(App& app, std::string page_address, StateStore& state);
  ~WebKitPage() override;
  WebKitPage(const WebKitPage&) = delete;
  WebKitPage& operator=(const WebKitPage&) = delete;

  WebKitWebView* web_view() const { return view.get(); }
  void load();
  void evaluate_javascript(const std::string& script) override;
  void receive_bins(const SpectrumFrame& frame, double rate) override;

 private:
  bool shows_page() const;
  void offer_settings();
  static void on_settings(WebKitUserContentManager* manager, JSCValue* value, gpointer self) noexcept;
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
  StateStore& state;
  std::string frame_json;  // the frame call's argument, its room kept from frame to frame
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;
  std::unique_ptr<WebKitUserScript, UserScriptUnref> settings_script;  // carries the kept settings in
  SignalConnection message_connection;
  SignalConnection settings_connection;
  SignalConnection policy_connection;
  SignalConnection load_connection;
  SignalConnection terminated_connection;
  SignalConnection extension_connection;
  SignalConnection context_menu_connection;
  bool resume_listening = false;  // at the first load of the page
  bool extension_ready = false;   // the page's web process takes frames as messages
  gint64 last_loss = 0;           // when the web process last died, monotonic
  guint reload_source = 0;        // a reload after a pause, waiting
};

}  // namespace glowbeat
