// Runs inside WebKit's web process, where the page lives: takes each frame the
// window sends as a user message and calls the page's receiveBins with it,
// the call the page knows (docs/protocol.md). A script run from the window
// costs both processes an asynchronous call and its reply for every frame;
// a user message is one small message, with no reply.

#include <webkit/webkit-web-process-extension.h>

#include <cstring>
#include <string>

#include "app/extension_messages.h"
#include "app/gobject_ptr.h"

namespace {

// Turns the codes back into levels and hands them over as the page's frame.
// Looked up at each call, as the window's own call does, so that whatever
// receiveBins the page holds then is the one that runs.
constexpr char kDeliver[] =
    "(function (codes, rate) {"
    "  const frame = new Array(codes.length);"
    "  for (let i = 0; i < codes.length; ++i) frame[i] = codes.charCodeAt(i) - OFFSET;"
    "  if (typeof receiveBins === 'function') receiveBins(frame, rate);"
    "})";

// The function above in the context of the document the page shows, made as
// each new document's window comes (before the page's scripts run) and kept
// while that document lives.
struct Delivery {
  glowbeat::GObjectPtr<JSCContext> context;
  glowbeat::GObjectPtr<JSCValue> deliver;
};

constexpr char kDeliveryKey[] = "glowbeat-delivery";

// A page that throws, or has no receiveBins yet, loses that frame and no
// more, as with a script from the window.
void ignore_exception(JSCContext* context, JSCException*, gpointer) noexcept {
  jsc_context_clear_exception(context);
}

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* delivery = static_cast<Delivery*>(g_object_get_data(G_OBJECT(page), kDeliveryKey));
  if (delivery == nullptr) return;
  delivery->deliver.reset();
  delivery->context = glowbeat::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (delivery->context == nullptr) return;
  jsc_context_push_exception_handler(delivery->context.get(), ignore_exception, nullptr, nullptr);
  std::string body(kDeliver);
  body.replace(body.find("OFFSET"), 6, std::to_string(glowbeat::kFrameCodeOffset));
  delivery->deliver = glowbeat::adopt(
      jsc_context_evaluate(delivery->context.get(), body.c_str(), static_cast<gssize>(body.size())));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  if (std::strcmp(webkit_user_message_get_name(message), glowbeat::kFrameMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(glowbeat::kFrameMessageType)))
    return TRUE;
  const auto* delivery = static_cast<Delivery*>(g_object_get_data(G_OBJECT(page), kDeliveryKey));
  if (delivery == nullptr || delivery->deliver == nullptr ||
      !jsc_value_is_function(delivery->deliver.get())) {
    return TRUE;
  }
  const char* codes = nullptr;
  double rate = 0;
  g_variant_get(parameters, "(&sd)", &codes, &rate);
  const auto result = glowbeat::adopt(jsc_value_function_call(delivery->deliver.get(), G_TYPE_STRING, codes,
                                                              G_TYPE_DOUBLE, rate, G_TYPE_NONE));
  return TRUE;
}

void free_delivery(gpointer data) noexcept { delete static_cast<Delivery*>(data); }

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_object_set_data_full(G_OBJECT(page), kDeliveryKey, new Delivery, free_delivery);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  // Tells the window that frames may come this way from now on.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(glowbeat::kExtensionReadyMessage, nullptr), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared),
                   nullptr);
}
