#pragma once
// The page commands: each declared once, with who may call it and what runs it. The same table
// grants the permissions and dispatches the calls, so a command cannot be allowed without a
// handler or handled without being allowed.
#include <span>
#include <string_view>
#include <vector>

#include "shell/channel.hpp"
#include "shell/config.hpp"
#include "url/url.hpp"

namespace corvane::main_window {

// Who may call a command.
enum class Callers {
  // The main window's pages that show the program's own content, the web app or the local
  // development server (http://localhost:5173).
  MainWindowPages,
};

struct PageCommand {
  std::string_view name;
  Callers callers;
  // Answers through the invocation's responder, now or later.
  void (*handler)(shell::Invocation&);
};

// The permission entries that let each command's callers call it, for the web app at
// `web_origin`.
std::vector<shell::PermissionEntry> permission_entries(std::span<const PageCommand> table,
                                                       const url::Url& web_origin);

// Runs the command of the invocation's exact name. False for a name the table lacks, which the
// shell then fails on its own.
bool dispatch(std::span<const PageCommand> table, shell::Invocation& invocation);

} // namespace corvane::main_window
