#pragma once
// The compiled-in configuration: identity, frontend location, facility settings and the page
// permissions. The program reads no configuration file.
#include <string_view>

#include "common/result.hpp"
#include "shell/config.hpp"

namespace corvane::app {

// Facility names, under which the facilities are registered and their settings are found.
inline constexpr std::string_view kSingleInstanceFacility = "single-instance";
inline constexpr std::string_view kUrlSchemeFacility = "url-scheme";
inline constexpr std::string_view kOpenerFacility = "opener";
inline constexpr std::string_view kNotificationsFacility = "notifications";
inline constexpr std::string_view kDialogsFacility = "dialogs";
inline constexpr std::string_view kUpdaterFacility = "updater";

// The eight page commands, in the permission manifest's order.
inline constexpr std::string_view kPageCommands[] = {
    "attention", "check_updates", "install_update", "notify",
    "open_external", "reveal_path", "save_file", "update_state"};

std::string_view default_web_origin() noexcept;  // https origin, no trailing "/"
std::string_view program_version() noexcept;     // "0.3.1"
// The web application's own background (#RRGGBB), which the main window shows until the page
// paints, so that it never flashes another colour while the page is on its way.
std::string_view background_color() noexcept;

// Builds the whole record; fails when the version is not a semantic version or an updater
// endpoint is not https.
Result<shell::Config> make_config();

}  // namespace corvane::app
