#pragma once
// The page commands of the update flow: update_state, check_updates and install_update.
#include <span>

#include "main_window/page_commands.hpp"

namespace corvane::updates {

std::span<const main_window::PageCommand> page_commands();

} // namespace corvane::updates
