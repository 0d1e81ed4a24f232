#pragma once
// The page commands of the update flow: update_state, check_updates and install_update.
#include "shell/channel.hpp"

namespace corvane::updates {

// Handles the three update commands and answers them; false for any other name.
bool handle_command(shell::Invocation& invocation);

} // namespace corvane::updates
