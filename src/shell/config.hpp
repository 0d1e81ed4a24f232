#pragma once
// What the program hands the shell when it builds the application: identity, frontend
// location, facility settings and the page permissions.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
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

// One resolved permission entry: a command may be called from windows whose label matches
// `window` and from the program's own content (no pattern) or pages matching `pattern`.
struct PermissionEntry {
  std::string command;
  std::string window;
  std::optional<UrlPattern> pattern; // nullopt: the program's own content
};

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

  const std::vector<PermissionEntry>& entries() const noexcept { return entries_; }

private:
  std::optional<url::Url> frontend_; // parsed once: every page call is judged against it
  std::vector<PermissionEntry> entries_;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> categories; // where desktop menus list the program ("Network")
  std::string frontend_location;       // origin of the program's own content, with "/"
  // The language of the program's texts ("pt_BR"): pages are spell checked in it when the
  // user's locale names no language.
  std::string language;
  std::map<std::string, nlohmann::json, std::less<>> facility_settings;
  Permissions permissions;
  std::vector<std::string> bundle_icons;
  std::string_view default_window_icon_png; // PNG bytes, compiled in

  const nlohmann::json* settings(std::string_view facility) const {
    auto it = facility_settings.find(facility);
    return it == facility_settings.end() ? nullptr : &it->second;
  }
};

} // namespace corvane::shell
