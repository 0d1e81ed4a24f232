/*
 * Keeps the extension pointer and one shared script world, so that a native callback given only a
 * page id can look its page up again when it runs.
 */
#include "shell/web_process/script_call.hpp"

#include "shell/web_process/channel_protocol.hpp"

namespace corvane::shell::web_process {

namespace {
WebKitWebExtension* the_extension = nullptr; // lives as long as the web process
} // namespace

void remember_extension(WebKitWebExtension* extension) {
  the_extension = extension;
}

WebKitScriptWorld* own_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new_with_name(kOwnWorld);
  return world;
}

WebKitWebPage* page_of(gpointer page_id) {
  // The id is the pointer's own value, not an address to read.
  auto id = static_cast<guint64>(reinterpret_cast<guintptr>(page_id));
  return the_extension ? webkit_web_extension_get_page(the_extension, id) : nullptr;
}

} // namespace corvane::shell::web_process
