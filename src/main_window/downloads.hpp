#pragma once
// Which downloads the program lets happen, and how their end is shown: a desktop notification
// that reveals the file, or one that says why it failed.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/downloads.hpp"

namespace corvane::main_window {

// Whether the web app or the person started a download, judged by what the engine and the
// person's latest action tell of it: a frame of another site, or a page of another site that
// sent the window there, may not write into the user's folders unless the person acted in that
// frame. `page_target` as page_target() gives it.
bool download_started_by_app(const shell::DownloadSource& source, std::string_view page_target);

// Downloads that no action of the person started: at most this many in this span. An app's
// own export that runs after a moment of work (a fetch, a worker) saves one file or a few; a
// page that saves more on its own, unasked, is flooding the download folder. Downloads that
// follow the person's action are not counted.
inline constexpr std::size_t kUnpromptedDownloads = 5;
inline constexpr std::chrono::seconds kUnpromptedSpan{60};

// The body of the one notification for a burst of finished downloads: "12 arquivos: a.csv,
// b.csv, c.csv e mais 9".
std::string burst_summary(const std::vector<std::string>& names);

// Registers the download policy and the notifications of finished and failed downloads.
void install_downloads(const shell::AppHandle& app);

} // namespace corvane::main_window
