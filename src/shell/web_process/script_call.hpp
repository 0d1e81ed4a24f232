#pragma once
// Hands a native function to a script of the extension's: the script is a function expression,
// evaluated in a frame's context and called once with the native function, which it keeps in
// its closure where no other script can reach it.
#include <jsc/jsc.h>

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

} // namespace corvane::shell::web_process
