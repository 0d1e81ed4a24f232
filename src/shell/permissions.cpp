/*
 * Decides which pages may call which page commands, refusing whatever no entry allows. A grant is
 * flattened into entries, which the constructor stores beside the parsed frontend address. The
 * call check and the origin list then walk those entries with the same command and label filter.
 */
#include <algorithm>
#include <string>

#include "shell/permissions.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace {

bool label_matches(std::string_view pattern, std::string_view label) {
  // Window patterns are globs; "*" alone matches every label, anything else is exact.
  return pattern == "*" || pattern == label;
}

bool pattern_matches(const UrlPattern& p, const url::Url& u) {
  // A pattern without a port does not match a URL that reports one, such as 8443.
  return u.scheme() == p.scheme && u.hostname() == p.host && u.port_number() == p.port;
}

} // namespace

std::vector<PermissionEntry> resolve(std::string_view command, const Grant& grant) {
  std::vector<PermissionEntry> entries;
  // A grant with neither own content nor pages yields no entries, so it allows nothing.
  if (grant.own_content)
    entries.push_back({std::string(command), grant.window, std::nullopt});
  for (const auto& page : grant.pages)
    entries.push_back({std::string(command), grant.window, page});
  return entries;
}

Permissions::Permissions(std::string frontend_location, std::vector<PermissionEntry> entries)
    : entries_(std::move(entries)) {
  // If parsing fails, frontend_ stays empty and own-content entries match no page; pattern entries
  // still work.
  if (auto u = url::Url::parse(frontend_location))
    frontend_ = std::move(u).value();
}

Status Permissions::check(std::string_view command, std::string_view window_label,
                          std::string_view page_url) const {
  auto refused = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
  auto page = url::Url::parse(page_url);
  bool own_content = page && frontend_ && page->same_origin(*frontend_);
  for (const auto& e : entries_) {
    if (e.command != command || !label_matches(e.window, window_label))
      continue;
    // A mismatch here only moves on, since a later entry may still allow the page.
    if (!e.pattern) {
      if (own_content)
        return {};
    } else if (page && pattern_matches(*e.pattern, *page)) {
      return {};
    }
  }
  return refused();
}

std::vector<std::string> Permissions::origins(std::string_view command,
                                              std::string_view window_label) const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.command != command || !label_matches(e.window, window_label))
      continue;
    std::string origin;
    if (!e.pattern) {
      if (frontend_ && !frontend_->origin().opaque)
        origin = frontend_->origin().serialize();
    } else {
      origin = url::Origin{false, e.pattern->scheme, e.pattern->host, e.pattern->port}.serialize();
    }
    // Entries for "*" and for the exact label can give the same origin; it is listed once, at its
    // first position.
    if (!origin.empty() && std::find(out.begin(), out.end(), origin) == out.end())
      out.push_back(std::move(origin));
  }
  return out;
}

} // namespace corvane::shell
