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

void on_chooser(gboolean directory, gpointer page_id) noexcept {
  if (WebKitWebPage* page = page_of(page_id)) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(kFileChooserMessage, g_variant_new_boolean(directory)),
        nullptr, nullptr, nullptr);
  }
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
  call_with_page_function(frame, world, page, kChooserScript, G_CALLBACK(on_chooser),
                          G_TYPE_BOOLEAN);
}

} // namespace

void watch_file_choosers() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

} // namespace corvane::shell::web_process
