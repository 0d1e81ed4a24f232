// Which kind of chooser a file input asks for. The engine's chooser request says whether it
// takes one file or several, but not whether the input wants a folder (webkitdirectory): here,
// in every frame, the ways a page opens a file input's chooser tell the program first. The
// note travels on the same connection as the engine's request, so it arrives before it.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/web_process/file_chooser.hpp"
#include "shell/web_process/protocol.hpp"
#include "shell/web_process/script_call.hpp"

namespace corvane::shell::web_process {

namespace {

WebKitWebExtension* extension_of_choosers = nullptr; // lives as long as the web process

void on_chooser(gboolean directory, gpointer data) noexcept {
  auto page_id = static_cast<guint64>(reinterpret_cast<guintptr>(data));
  WebKitWebPage* page = extension_of_choosers
                            ? webkit_web_extension_get_page(extension_of_choosers, page_id)
                            : nullptr;
  if (!page)
    return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kFileChooserMessage, g_variant_new_boolean(directory)), nullptr,
      nullptr, nullptr);
}

// In the page's world, since a page opens a chooser of an input that is in no document
// through the input's own methods; the native function stays inside the closure.
constexpr const char kChooserScript[] = R"JS((function (chooser) {
  'use strict';
  const note = input => {
    if (input instanceof HTMLInputElement && input.type === 'file')
      chooser(input.webkitdirectory === true);
  };
  const wrap = (proto, name) => {
    const original = proto[name];
    if (typeof original !== 'function') return;
    Object.defineProperty(proto, name, {configurable: false, writable: false,
                                        value: function () { note(this); return original.apply(this, arguments); }});
  };
  wrap(HTMLElement.prototype, 'click');
  wrap(HTMLInputElement.prototype, 'showPicker');
  // A click of the person, or of a label, on an input of the document.
  addEventListener('click', event => note(event.target), true);
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context)
    return;
  g_autoptr(JSCValue) chooser = jsc_value_new_function(
      context, nullptr, G_CALLBACK(on_chooser),
      reinterpret_cast<gpointer>(static_cast<guintptr>(webkit_web_page_get_id(page))), nullptr,
      G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
  call_with(context, kChooserScript, chooser);
}

} // namespace

void watch_file_choosers(WebKitWebExtension* extension) {
  extension_of_choosers = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

} // namespace corvane::shell::web_process
