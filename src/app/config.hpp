#pragma once
// The compiled-in configuration: identity, frontend location, facility settings and the page
// permissions. The program reads no configuration file.
#include <string_view>

#include "common/result.hpp"
#include "shell/config.hpp"

namespace corvane::app {

// Names of the facilities whose settings the configuration holds.
inline constexpr std::string_view kUrlSchemeFacility = "url-scheme";
inline constexpr std::string_view kUpdaterFacility = "updater";

// The eight page commands, in the permission manifest's order.
inline constexpr std::string_view kPageCommands[] = {
    "attention", "check_updates", "install_update", "notify",
    "open_external", "reveal_path", "save_file", "update_state"};

std::string_view default_web_origin() noexcept;  // https origin, no trailing "/"

// Builds the whole record; fails when the version is not a semantic version or an updater
// endpoint is not https.
Result<shell::Config> make_config();

}  // namespace corvane::app
