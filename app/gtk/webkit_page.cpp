#include "app/gtk/webkit_page.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/extension_messages.h"
#include "app/gtk/app_resources.h"
#include "app/gtk/remembered_state.h"

namespace glowbeat {
namespace {

// The world where the handler and the relay live, out of the page's reach.
constexpr const char* kRelayWorld = "glowbeat-relay";
// The handler the page posts to (docs/protocol.md).
constexpr const char* kHandlerName = "output";
// The handler the page's settings go to.
constexpr const char* kSettingsHandlerName = "settings";

struct VariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};

// A web process that dies within this long of the last one is reloaded only
// after the pause.
constexpr gint64 kQuickLossUs = 10 * G_USEC_PER_SEC;
constexpr guint kReloadPauseMs = 2000;

// Beneath the page's own policy, for whatever else could come to show in the
// view: no inline script, no script address, no eval, no plug-in, and no
// frame loads anything, in any frame. Frames made without an address of their
// own (about:blank, written with document.write) inherit it, so no frame runs
// a script of its own that could reach into the page's bridge.
constexpr const char* kContentPolicy =
    "script-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'";

// Into the page's top frame, and into no other document it could show.
std::unique_ptr<WebKitUserScript, UserScriptUnref> add_user_script(WebKitUserContentManager* content,
                                                                   const std::string& source,
                                                                   const char* world,
                                                                   const std::string& page_address) {
  const char* const allow[] = {page_address.c_str(), nullptr};
  std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
      world == nullptr ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr)
                       : webkit_user_script_new_for_world(
                             source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  return script;
}

// The kept settings as a script string. Only printable ASCII is ever kept
// (is_page_settings_text), so quotes and backslashes are all there is to
// escape.
std::string script_string(const std::optional<std::string>& text) {
  if (!text) return "null";
  std::string quoted = "\"";
  for (const char c : *text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// A body the page posted as a string, as bytes, so that one with a NUL in
// it is not cut short at it; none for any other value.
std::optional<std::string> string_body(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string body(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return body;
}

// WebKit loads what is dropped onto it as the view's new page, and hands it
// to the page's own drop events. The page wants no drop at all: WebKit's drop
// targets take part in no drag, and one of ours, ahead of them, takes every
// drop and does nothing with it.
gboolean take_drop(GtkDropTargetAsync*, GdkDrop*, gpointer) noexcept { return TRUE; }
GdkDragAction no_action(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer) noexcept {
  return static_cast<GdkDragAction>(0);
}
gboolean drop_nothing(GtkDropTargetAsync*, GdkDrop* drop, double, double, gpointer) noexcept {
  gdk_drop_finish(drop, static_cast<GdkDragAction>(0));
  return TRUE;
}

void refuse_drops(GtkWidget* widget) {
  GListModel* controllers = gtk_widget_observe_controllers(widget);
  const guint count = g_list_model_get_n_items(controllers);
  for (guint i = 0; i < count; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_DROP_TARGET_ASYNC(controller) || GTK_IS_DROP_TARGET(controller)) {
      gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_NONE);
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);

  GtkDropTargetAsync* refuse = gtk_drop_target_async_new(nullptr, static_cast<GdkDragAction>(GDK_ACTION_ALL));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(refuse), GTK_PHASE_CAPTURE);
  g_signal_connect(refuse, "accept", G_CALLBACK(take_drop), nullptr);
  g_signal_connect(refuse, "drag-enter", G_CALLBACK(no_action), nullptr);
  g_signal_connect(refuse, "drag-motion", G_CALLBACK(no_action), nullptr);
  g_signal_connect(refuse, "drop", G_CALLBACK(drop_nothing), nullptr);
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(refuse));  // the view owns it
}

// The address a navigation wants to reach; none when the request has none.
std::optional<std::string_view> request_address(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action == nullptr ? nullptr : webkit_navigation_action_get_request(action);
  const char* uri = request == nullptr ? nullptr : webkit_uri_request_get_uri(request);
  if (uri == nullptr) return std::nullopt;
  return std::string_view(uri);
}

// The folder of the page's extension, beside this module in the build tree
// and once installed; none when this code is not in a module of its own.
std::optional<std::filesystem::path> page_extension_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&page_extension_folder), &info) == 0 || info.dli_fname == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(info.dli_fname).parent_path() / "page-extension";
}

}  // namespace

WebKitPage::WebKitPage(App& app, std::string page_address, StateStore& state)
    : app(app),
      page_address(std::move(page_address)),
      state(state),
      content(adopt(webkit_user_content_manager_new())),
      resume_listening(state.at_start().listening) {
  webkit_user_content_manager_register_script_message_handler(content.get(), kHandlerName, kRelayWorld);
  webkit_user_content_manager_register_script_message_handler(content.get(), kSettingsHandlerName,
                                                              kRelayWorld);
  add_user_script(content.get(), app_resource_text(AppResource::page_bridge), nullptr, this->page_address);
  add_user_script(content.get(), app_resource_text(AppResource::message_relay), kRelayWorld,
                  this->page_address);
  add_user_script(content.get(), app_resource_text(AppResource::settings_relay), kRelayWorld,
                  this->page_address);
  offer_settings();
  message_connection.connect(content.get(), "script-message-received::output", G_CALLBACK(on_message), this);
  settings_connection.connect(content.get(), "script-message-received::settings", G_CALLBACK(on_settings),
                              this);

  // Frames go to the page through its extension once it says it is there;
  // without it, as a script call.
  if (const auto folder = page_extension_folder()) {
    webkit_web_context_set_web_process_extensions_directory(webkit_web_context_get_default(),
                                                            folder->c_str());
  }
  view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                             "default-content-security-policy", kContentPolicy, nullptr)));
  policy_connection.connect(view.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  load_connection.connect(view.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  terminated_connection.connect(view.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                                this);
  extension_connection.connect(view.get(), "user-message-received", G_CALLBACK(on_user_message), this);
  context_menu_connection.connect(view.get(), "context-menu", G_CALLBACK(on_context_menu), this);
  refuse_drops(GTK_WIDGET(view.get()));
}

WebKitPage::~WebKitPage() {
  if (reload_source != 0) g_source_remove(reload_source);
  webkit_user_content_manager_unregister_script_message_handler(content.get(), kHandlerName, kRelayWorld);
  webkit_user_content_manager_unregister_script_message_handler(content.get(), kSettingsHandlerName,
                                                                kRelayWorld);
}

// The settings bridge, carrying the settings kept now, for the next load of
// the page (again after its web process died, with what it saved since).
void WebKitPage::offer_settings() {
  if (settings_script) webkit_user_content_manager_remove_script(content.get(), settings_script.get());
  const std::string source =
      app_resource_text(AppResource::settings_bridge) + "(" + script_string(state.now().page) + ");";
  settings_script = add_user_script(content.get(), source, nullptr, page_address);
}

void WebKitPage::load() { webkit_web_view_load_uri(view.get(), page_address.c_str()); }

// The view's address changes only once a load has committed: whatever posts
// before that, or after another document took the view's place, is not the
// page.
bool WebKitPage::shows_page() const {
  const char* uri = webkit_web_view_get_uri(view.get());
  return uri != nullptr && App::allows_navigation(page_address, std::string_view(uri));
}

void WebKitPage::evaluate_javascript(const std::string& script) {
  webkit_web_view_evaluate_javascript(view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Through the page's extension, one small message a frame: a script call
// from here costs WebKit an asynchronous call with a reply in both
// processes, and a frame's text is large enough to go through a fresh
// shared-memory segment. Without the extension, the page's frame call, always
// the same function body with the frame's text and the rate as its
// arguments: WebKit need not compile a new script for every frame, nor keep
// each one's source.
void WebKitPage::receive_bins(const SpectrumFrame& frame, double rate) {
  static constexpr char kBody[] = "receiveBins(JSON.parse(frame), rate);";
  if (extension_ready && frame_codes(frame_json, frame)) {
    webkit_web_view_send_message_to_page(
        view.get(),
        webkit_user_message_new(kFrameMessage, g_variant_new(kFrameMessageType, frame_json.c_str(), rate)),
        nullptr, nullptr, nullptr);
    return;
  }
  frame_json.clear();
  append_frame_text(frame_json, frame);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "frame", g_variant_new_string(frame_json.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "rate", g_variant_new_double(rate));
  // WebKit reads the arguments without taking their floating reference, so
  // unless they are sunk and let go here every frame's text stays in memory
  // (about 17 MB a minute).
  const std::unique_ptr<GVariant, VariantUnref> values(g_variant_ref_sink(g_variant_builder_end(&arguments)));
  webkit_web_view_call_async_javascript_function(view.get(), kBody, sizeof kBody - 1, values.get(), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

gboolean WebKitPage::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept {
  auto* self = static_cast<WebKitPage*>(data);
  if (std::string_view(webkit_user_message_get_name(message)) != kExtensionReadyMessage) return FALSE;
  self->extension_ready = true;
  return TRUE;
}

void WebKitPage::on_message(WebKitUserContentManager*, JSCValue* value, gpointer data) noexcept {
  auto* self = static_cast<WebKitPage*>(data);
  // The relay passes on only what the top frame posted itself.
  const PageMessage message{.main_frame = self->shows_page(), .body = string_body(value)};
  // Every command but "full" and "stop" starts listening (docs/protocol.md).
  if (message.main_frame && message.body && *message.body != "full") {
    self->state.set_listening(*message.body != "stop");
  }
  self->app.receive(message);
}

void WebKitPage::on_settings(WebKitUserContentManager*, JSCValue* value, gpointer data) noexcept {
  auto* self = static_cast<WebKitPage*>(data);
  auto text = string_body(value);
  if (!self->shows_page() || !text || !is_page_settings_text(*text)) return;
  self->state.set_page(std::move(*text));
  self->offer_settings();
}

gboolean WebKitPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* self = static_cast<WebKitPage*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      if (App::allows_navigation(self->page_address, request_address(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);  // the one window is the page's
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      break;
  }
  return FALSE;  // responses to requests already allowed: WebKit's own handling
}

void WebKitPage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<WebKitPage*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !self->shows_page()) return;
  self->app.page_loaded();
  if (self->resume_listening) {
    // As the page's own start would; its first frame shows it listening.
    self->resume_listening = false;
    self->app.receive(PageMessage{.main_frame = true, .body = "start"});
  }
}

// The page comes back at once; a page whose process dies again soon after
// comes back after a pause, so that one that cannot live does not keep the
// machine busy with loading it.
void WebKitPage::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                           gpointer data) noexcept {
  auto* self = static_cast<WebKitPage*>(data);
  self->extension_ready = false;  // until the next process's extension says so
  self->app.page_lost();
  self->state.set_listening(false);  // the page comes back idle
  const gint64 now = g_get_monotonic_time();
  const bool again_soon = self->last_loss != 0 && now - self->last_loss < kQuickLossUs;
  self->last_loss = now;
  if (self->reload_source != 0) return;  // a reload is already waiting
  if (!again_soon) {
    self->load();
    return;
  }
  self->reload_source = g_timeout_add(kReloadPauseMs, &WebKitPage::on_reload_due, self);
}

gboolean WebKitPage::on_reload_due(gpointer data) noexcept {
  auto* self = static_cast<WebKitPage*>(data);
  self->reload_source = 0;
  self->load();
  return G_SOURCE_REMOVE;
}

// Back, Forward, Stop and Reload have no place in an application's window.
gboolean WebKitPage::on_context_menu(WebKitWebView*, WebKitContextMenu*, gpointer, gpointer) noexcept {
  return TRUE;
}

}  // namespace glowbeat
