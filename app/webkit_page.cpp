#include "app/webkit_page.h"

#include <string>

#include "app/app.h"
#include "app/app_resources.h"

namespace glowbeat {
namespace {

// The world where the handler and the relay live, out of the page's reach.
constexpr const char* kRelayWorld = "glowbeat-relay";
constexpr const char* kHandlerName = "output";

void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world == nullptr ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                       : webkit_user_script_new_for_world(
                             source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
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

}  // namespace

WebKitPage::WebKitPage(App& app, Rendering rendering)
    : app(app), content(adopt(webkit_user_content_manager_new())) {
  webkit_user_content_manager_register_script_message_handler(content.get(), kHandlerName, kRelayWorld);
  add_user_script(content.get(), app_resource_text(AppResource::page_bridge), nullptr);
  add_user_script(content.get(), app_resource_text(AppResource::message_relay), kRelayWorld);
  message_connection.connect(content.get(), "script-message-received::output", G_CALLBACK(on_message), this);

  view = retain(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr)));
  policy_connection.connect(view.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Composited layers on a CPU rasterizer cost the page's processes several
  // cores for what plain painting does on a fraction of one.
  if (rendering == Rendering::software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.get()),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

WebKitPage::~WebKitPage() {
  webkit_user_content_manager_unregister_script_message_handler(content.get(), kHandlerName, kRelayWorld);
}

void WebKitPage::load(const std::string& file_address) {
  webkit_web_view_load_uri(view.get(), file_address.c_str());
}

void WebKitPage::evaluate_javascript(const std::string& script) {
  webkit_web_view_evaluate_javascript(view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebKitPage::on_message(WebKitUserContentManager*, JSCValue* value, gpointer self) noexcept {
  // The relay passes on only what the top frame posted itself.
  PageMessage message{.main_frame = true, .body = std::nullopt};
  if (jsc_value_is_string(value)) {
    // As bytes, so that a body with a NUL in it is not cut short at it.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    message.body = std::string(data == nullptr ? "" : data, size);
    g_bytes_unref(bytes);
  }
  static_cast<WebKitPage*>(self)->app.receive(message);
}

gboolean WebKitPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) noexcept {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      if (App::allows_navigation(request_address(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      break;
  }
  return FALSE;  // responses to requests already allowed: WebKit's own handling
}

}  // namespace glowbeat
