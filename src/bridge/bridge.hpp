#pragma once
// The page bridge script and the page commands behind it that are not the update flow's.
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace corvane::bridge {

// The bridge script as compiled in, with the sign-in scheme still a placeholder.
std::string_view script();

// Gives the main window's pages the bridge script with the sign-in scheme filled in. Setup
// hook, before the main window is created.
void install_script(const shell::AppHandle& app);

// The rows of open_external, attention, notify, save_file, reveal_path and set_app_badge, for
// the main window's pages.
std::vector<shell::Command> page_commands();

// Whether `open_external` hands `url` on: only texts that start with "http://" or "https://",
// exactly so, and hold no NUL; nothing else reaches the desktop's handlers.
bool is_web_address(std::string_view url);

} // namespace corvane::bridge
