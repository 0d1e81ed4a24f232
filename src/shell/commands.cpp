#include "shell/commands.hpp"

#include <utility>

namespace corvane::shell {

Result<CommandTable> CommandTable::make(std::string frontend_location, std::vector<Command> rows) {
  CommandTable table;
  std::vector<PermissionEntry> entries;
  for (auto& row : rows) {
    if (!row.handler)
      return fail("page command " + row.name + " has no handler");
    auto resolved = resolve(row.name, row.grant);
    entries.insert(entries.end(), std::make_move_iterator(resolved.begin()),
                   std::make_move_iterator(resolved.end()));
    if (!table.handlers_.emplace(row.name, std::move(row.handler)).second)
      return fail("page command " + row.name + " registered twice");
  }
  table.permissions_ = Permissions(std::move(frontend_location), std::move(entries));
  return table;
}

Result<const CommandHandler*> CommandTable::admit(std::string_view command,
                                                  std::string_view window_label,
                                                  std::string_view page_url) const {
  if (auto allowed = permissions_.check(command, window_label, page_url); !allowed)
    return allowed.error();
  // The permissions come from the rows alone, so an allowed command has its row's handler.
  auto it = handlers_.find(command);
  if (it == handlers_.end())
    return fail("Command " + std::string(command) + " not allowed by ACL");
  return &it->second;
}

} // namespace corvane::shell
