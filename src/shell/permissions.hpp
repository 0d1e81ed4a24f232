#pragma once
// Which pages may call which page commands: the resolved entries that the command table's grants
// flatten to, and the check that every page call passes before its handler sees it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "url/url.hpp"

namespace corvane::shell {

// A URL pattern that fixes scheme, host and port and accepts any path ("/*").
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port; // nullopt: the scheme's default port
};

// Who may call a page command: pages in windows whose label matches `window` ("*" for every
// label), when they show the program's own content (`own_content`) or match one of `pages`.
struct Grant {
  std::string window;
  bool own_content = false;
  std::vector<UrlPattern> pages;
};

// One resolved permission entry: a command may be called from windows whose label matches
// `window` and from the program's own content (no pattern) or pages matching `pattern`.
struct PermissionEntry {
  std::string command;
  std::string window;
  std::optional<UrlPattern> pattern; // nullopt: the program's own content
};

// The entries of one command's grant: the program's own content first, then each pattern.
std::vector<PermissionEntry> resolve(std::string_view command, const Grant& grant);

class Permissions {
public:
  Permissions() = default;
  Permissions(std::string frontend_location, std::vector<PermissionEntry> entries);

  // Judges one page command call by the calling window's label and the calling page's URL
  // (in practice its origin, as the engine reports it). Refusal text:
  // "Command <name> not allowed by ACL".
  Status check(std::string_view command, std::string_view window_label,
               std::string_view page_url) const;

  // The web origins ("https://host[:port]") whose pages in a window of that label may call the
  // command: what a page script may offer before it asks.
  std::vector<std::string> origins(std::string_view command, std::string_view window_label) const;

private:
  std::optional<url::Url> frontend_; // parsed once: every page call is judged against it
  std::vector<PermissionEntry> entries_;
};

} // namespace corvane::shell
