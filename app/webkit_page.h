#pragma once

#include <webkit/webkit.h>

#include <string>

#include "app/gobject_ptr.h"
#include "app/render_choice.h"
#include "app/shell.h"

namespace glowbeat {

class App;

// The WebKit web view that shows the page. Messages the page posts to
// "output" go to App::receive, and every navigation, of any frame, is put to
// App::allows_navigation.
//
// WebKitGTK tells a message handler nothing of the frame that posted, so the
// handler lives in an isolated script world and a relay injected there, into
// the top frame only, passes on just the top frame's own messages. A small
// bridge in the page's world gives the page its usual
// window.webkit.messageHandlers.output.postMessage(text).
//
// With software rendering the page draws without WebKit's compositing.
class WebKitPage final : public PageView {
 public:
  WebKitPage(App& app, Rendering rendering);
  ~WebKitPage() override;
  WebKitPage(const WebKitPage&) = delete;
  WebKitPage& operator=(const WebKitPage&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view.get()); }
  void load(const std::string& file_address);
  void evaluate_javascript(const std::string& script) override;

 private:
  static void on_message(WebKitUserContentManager* manager, JSCValue* value, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;

  App& app;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;
  SignalConnection message_connection;
  SignalConnection policy_connection;
};

}  // namespace glowbeat
