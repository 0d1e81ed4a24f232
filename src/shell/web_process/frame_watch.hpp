#pragma once
// The person's actions in each frame, and the main frame's documents, reported to the program.
#include <webkit2/webkit-web-extension.h>

namespace corvane::shell::web_process {

void watch_frames(WebKitWebExtension* extension);

} // namespace corvane::shell::web_process
