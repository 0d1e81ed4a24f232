#pragma once
// The compiled-in configuration: identity, frontend location, facility settings and the page
// permissions. The program reads no configuration file.
#include <chrono>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "main_window/page_commands.hpp"
#include "shell/config.hpp"

namespace corvane::app {

// Every page command of the program, in the permission manifest's order (by name). The
// permissions and the dispatch both come from it.
std::span<const main_window::PageCommand> page_commands();

// From the end of one periodic update run to the start of the next (a build setting).
std::chrono::seconds update_check_interval();

// Builds the whole record; fails when the version is not a semantic version or an updater
// endpoint is not https.
Result<shell::Config> make_config();

} // namespace corvane::app
