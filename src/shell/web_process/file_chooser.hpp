#pragma once
// Tells the program, before the engine asks it for a file chooser, whether the page's file
// input wants a folder.
#include <webkit2/webkit-web-extension.h>

namespace corvane::shell::web_process {

void watch_file_choosers();

} // namespace corvane::shell::web_process
