#pragma once
// Which downloads the program lets happen, and how their end is shown: a desktop notification
// that reveals the file, or one that says why it failed.
#include <string_view>

#include "shell/app.hpp"
#include "shell/downloads.hpp"

namespace corvane::main_window {

// Whether the web app itself started a download, judged by what the engine tells of it: a
// frame of another site, or a page of another site that sent the window there, may not write
// into the user's folders. `page_target` as page_target() gives it.
bool download_started_by_app(const shell::DownloadSource& source, std::string_view page_target);

// Registers the download policy and the notifications of finished and failed downloads.
void install_downloads(const shell::AppHandle& app);

} // namespace corvane::main_window
