#pragma once
// Who may call the program's page commands: the grant that each folder's command rows carry.
#include "shell/permissions.hpp"

namespace corvane::main_window {

// The main window's pages that show the program's own content, the web app (https, its host and
// port) or the local development server (http://localhost:5173).
shell::Grant main_window_pages();

} // namespace corvane::main_window
