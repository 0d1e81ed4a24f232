#pragma once
// The page commands: each row names a command, says who may call it and what answers it. The
// shell derives both the permissions that judge every page call and the dispatch from the rows,
// so a command cannot be allowed without a handler nor handled without being allowed.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/permissions.hpp"

namespace corvane::shell {

class Invocation;

// Answers through the invocation's responder, now or later. Main thread.
using CommandHandler = std::function<void(Invocation&)>;

struct Command {
  std::string name; // matched exactly, as the page sends it
  Grant grant;
  CommandHandler handler;
};

class CommandTable {
public:
  CommandTable() = default;
  // Fails on a name given twice (two grants, two handlers) or a row without a handler.
  static Result<CommandTable> make(std::string frontend_location, std::vector<Command> rows);

  // The handler of a call that the permissions allow, or their refusal.
  Result<const CommandHandler*> admit(std::string_view command, std::string_view window_label,
                                      std::string_view page_url) const;

  const Permissions& permissions() const noexcept { return permissions_; }

private:
  Permissions permissions_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

} // namespace corvane::shell
