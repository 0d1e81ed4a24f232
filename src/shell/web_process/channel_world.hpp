#pragma once
// The command channel's side in the web process: the script world that relays a page's calls to
// the program, and the program's notes handed to the page's functions (and its reloads).
#include <webkit2/webkit-web-extension.h>

namespace corvane::shell::web_process {

void serve_channel(WebKitWebExtension* extension);

} // namespace corvane::shell::web_process
