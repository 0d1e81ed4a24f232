#pragma once
// What the program hands the shell when it builds the application: identity, frontend location
// and facility settings. The page permissions come from the command table (shell/commands.hpp).
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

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
  std::vector<std::string> bundle_icons;
  std::string_view default_window_icon_png; // PNG bytes, compiled in

  const nlohmann::json* settings(std::string_view facility) const {
    auto it = facility_settings.find(facility);
    return it == facility_settings.end() ? nullptr : &it->second;
  }
};

} // namespace corvane::shell
