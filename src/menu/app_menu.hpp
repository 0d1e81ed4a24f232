#pragma once
// The application menu: the shell's standard menu plus "Exibir" (reload, zoom, open in the
// browser, restart into a downloaded update), and the handler of its entries.
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace corvane::menu {

inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kZoomReset = "zoom-reset";
inline constexpr std::string_view kZoomIn = "zoom-in";
inline constexpr std::string_view kZoomOut = "zoom-out";
inline constexpr std::string_view kOpenBrowser = "open-browser";
inline constexpr std::string_view kRestartUpdate = "restart-update";

inline constexpr double kZoomStep = 0.1;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

// The factor after one activation of `id`, or nothing for an entry that is not a zoom entry.
// Plain double arithmetic without rounding, bounded after each step.
std::optional<double> zoom_after(double factor, std::string_view id);

// Builds the menu, stores the restart item in `RestartItem`, sets it as the application menu
// and registers the handler. Main thread, before the main window is created.
Status build_app_menu(const shell::AppHandle& app);

// Handles one activation of a menu entry, chosen in the window labelled `window`. Main thread.
void handle_event(const shell::AppHandle& app, std::string_view id, std::string_view window);

} // namespace corvane::menu
