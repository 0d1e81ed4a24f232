#pragma once
// The page bridge script and the page command handler behind it.
#include <string_view>

#include "shell/channel.hpp"

namespace corvane::bridge {

// The bridge script as compiled in, with the sign-in scheme still a placeholder.
std::string_view script();

// Dispatches a permitted page command by its exact name. Returns false for a name it does not
// know, which the shell then fails on its own.
bool handle_page_command(shell::Invocation& inv);

// Whether `open_external` hands `url` on: only texts that start with "http://" or "https://",
// exactly so, and hold no NUL; nothing else reaches the desktop's handlers.
bool is_web_address(std::string_view url);

} // namespace corvane::bridge
