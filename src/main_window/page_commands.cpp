/*
 * Expands a command table into permission entries for the main window, three per command, and runs
 * the handler whose name an invocation carries.
 */
#include "main_window/page_commands.hpp"

#include <cstdint>
#include <string>

#include "main_window/main_window.hpp"

namespace corvane::main_window {
namespace {

// The web application's development server: a loopback name, never a numeric address.
constexpr std::string_view kDevServerHost = "localhost";
constexpr std::uint16_t kDevServerPort = 5173;

} // namespace

std::vector<shell::PermissionEntry> permission_entries(std::span<const PageCommand> table,
                                                       const url::Url& web_origin) {
  std::vector<shell::PermissionEntry> entries;
  // The scheme is https whatever web_origin has; an explicit port 8443 is kept, while 443 is the
  // default and leaves the port absent.
  const shell::UrlPattern web{"https", std::string(web_origin.hostname()),
                              web_origin.port_number()};
  const shell::UrlPattern dev{"http", std::string(kDevServerHost), kDevServerPort};
  for (const auto& command : table) {
    // There is no default case, so a new kind of caller gets no entries until it is handled here.
    switch (command.callers) {
    case Callers::MainWindowPages:
      entries.push_back({std::string(command.name), std::string(kMainLabel), std::nullopt});
      entries.push_back({std::string(command.name), std::string(kMainLabel), web});
      entries.push_back({std::string(command.name), std::string(kMainLabel), dev});
      break;
    }
  }
  return entries;
}

bool dispatch(std::span<const PageCommand> table, shell::Invocation& invocation) {
  // The first match wins, so a later row with a duplicate name never runs.
  for (const auto& command : table) {
    if (command.name == invocation.command()) {
      command.handler(invocation);
      return true;
    }
  }
  return false;
}

} // namespace corvane::main_window
