#pragma once
// Hands a native function to a script of the extension's: the script is a function expression,
// evaluated in a frame's context and called once with the native function, which it keeps in
// its closure where no other script can reach it.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <string_view>

namespace corvane::shell::web_process {

inline void call_with(JSCContext* context, std::string_view script, JSCValue* native) {
  g_autoptr(JSCValue) install =
      jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
  if (install && jsc_value_is_function(install)) {
    g_autoptr(JSCValue) done =
        jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  }
}

// The same in `frame`'s context of `world`, with a native function of one argument of `type`
// that calls `callback(argument, page id)`.
inline void call_with_page_function(WebKitFrame* frame, WebKitScriptWorld* world,
                                    WebKitWebPage* page, std::string_view script,
                                    GCallback callback, GType type) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context)
    return;
  g_autoptr(JSCValue) native = jsc_value_new_function(
      context, nullptr, callback,
      reinterpret_cast<gpointer>(static_cast<guintptr>(webkit_web_page_get_id(page))), nullptr,
      G_TYPE_NONE, 1, type);
  call_with(context, script, native);
}

// The script world of the extension's own, whose scripts the page's cannot reach. Its scripts
// share it: each world costs every frame where one of them runs a global object of its own.
WebKitScriptWorld* own_world();

// The extension, for page_of; set once when it starts.
void remember_extension(WebKitWebExtension* extension);
// The page of an id that call_with_page_function passed, or null once it is gone.
WebKitWebPage* page_of(gpointer page_id);

} // namespace corvane::shell::web_process
