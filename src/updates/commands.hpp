#pragma once
// The page commands of the update flow: update_state, check_updates and install_update.
#include <vector>

#include "shell/commands.hpp"

namespace corvane::updates {

// Their rows, for the main window's pages.
std::vector<shell::Command> page_commands();

} // namespace corvane::updates
