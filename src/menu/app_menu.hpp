#pragma once
// The application menu: the shell's standard menu plus "Exibir" (reload, zoom, open in the
// browser, restart into a downloaded update), and the handler of its entries.
#include <string_view>

#include "common/result.hpp"
#include "menu/zoom.hpp"
#include "shell/app.hpp"

namespace corvane::menu {

inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kOpenBrowser = "open-browser";
inline constexpr std::string_view kRestartUpdate = "restart-update";

// Builds the menu, stores the restart item in `RestartItem`, sets it as the application menu
// and registers the handler. Main thread, before the main window is created.
Status build_app_menu(const shell::AppHandle& app);

// Handles one activation of a menu entry, chosen in the window labelled `window`. Main thread.
void handle_event(const shell::AppHandle& app, std::string_view id, std::string_view window);

} // namespace corvane::menu
