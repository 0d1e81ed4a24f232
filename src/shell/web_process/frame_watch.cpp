// What the program's own process cannot see of the frames: which frame the person acts on, and
// whose document the main frame shows. The engine tells the program only that an action of the
// person allowed a window or a download, not in which frame it happened; here a listener of a
// script world of the extension's own, in every frame, sees each input event before the page's
// handlers do, and page script can neither reach nor remove it.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "shell/web_process/frame_watch.hpp"
#include "shell/web_process/protocol.hpp"
#include "shell/web_process/script_call.hpp"

namespace corvane::shell::web_process {

namespace {

namespace protocol = corvane::shell::web_process;

// Lives as long as the web process. Main thread only.
WebKitWebExtension* the_extension = nullptr;

struct FrameContext {
  guint64 page_id;
};

void send_to_view(guint64 page_id, const char* name, GVariant* parameters) {
  WebKitWebPage* page =
      the_extension ? webkit_web_extension_get_page(the_extension, page_id) : nullptr;
  if (!page) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

void on_acted(const char* origin, gpointer data) noexcept {
  auto* frame = static_cast<FrameContext*>(data);
  send_to_view(frame->page_id, protocol::kUserActionMessage,
               g_variant_new_string(origin ? origin : "null"));
}

// Capture phase on the window, registered before any page script: it runs first. Only events
// of the person's own input count (the engine marks them trusted); a press of a pointer button
// or of a key is one action.
constexpr const char kWatchScript[] = R"JS((function (acted) {
  'use strict';
  var origin = function () { return String(self.origin); };
  var watch = function (event) { if (event.isTrusted) acted(origin()); };
  addEventListener('pointerdown', watch, true);
  addEventListener('keydown', watch, true);
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context)
    return;
  bool main = webkit_frame_is_main_frame(frame);
  guint64 page_id = webkit_web_page_get_id(page);
  g_autoptr(JSCValue) acted = jsc_value_new_function(
      context, nullptr, G_CALLBACK(on_acted),
      new FrameContext{page_id}, // NOLINT(owned by the function)
      +[](gpointer data) noexcept { delete static_cast<FrameContext*>(data); }, G_TYPE_NONE, 1,
      G_TYPE_STRING);
  call_with(context, kWatchScript, acted);
  g_autoptr(JSCValue) origin = jsc_context_evaluate(context, "String(self.origin)", -1);
  g_autofree char* text = origin ? jsc_value_to_string(origin) : nullptr;
  if (main) {
    const char* uri = webkit_frame_get_uri(frame);
    send_to_view(page_id, protocol::kDocumentMessage,
                 g_variant_new("(ss)", uri ? uri : "", text ? text : "null"));
  } else {
    send_to_view(page_id, protocol::kFrameMessage, g_variant_new_string(text ? text : "null"));
  }
}

} // namespace

void watch_frames(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(own_world(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

} // namespace corvane::shell::web_process
