#pragma once
// The main window, the address it shows and the navigation policy that keeps it on the web app.
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace corvane::main_window {

inline constexpr std::string_view kMainLabel = "main";
// The page function through which the program tells the page bridge of each update state: the
// bridge script defines it (its placeholder __CORVANE_UPDATE_HOOK__), the update flow calls it.
inline constexpr std::string_view kUpdateStateHook = "__corvaneUpdateState";

// The script every page of the main window runs before its own. Empty until the setup hook
// hands over the page bridge's, which must happen before the window is created.
struct PageScript {
  Mutex<std::string> text;
};

std::string_view default_web_origin() noexcept; // https origin, no trailing "/"
// The web application's own background (#RRGGBB), which the main window shows until the page
// paints, so that it never flashes another colour while the page is on its way.
std::string_view background_color() noexcept;

// CORVANE_URL (when set and valid text) or the compiled-in web application origin, with every
// trailing "/" of its path removed (its query and fragment stay as they are). Computed anew at
// each use.
std::string page_target();

// The address the main window loads for a page target: one "/" after its path, before any
// query or fragment ("http://host/app?x=1" → "http://host/app/?x=1").
std::string window_address(std::string_view target);

// The sign-in scheme: "/desktop/schemes/0" of the URL-scheme facility's settings when it is a
// string (empty included), else "corvane".
std::string sign_in_scheme(const shell::Config& config);

// The settings of the window labelled "main", or why the page target is not an http or https
// URL.
Result<shell::WindowOptions> main_window_options(const shell::AppHandle& app);

// Creates the window labelled "main". A page target that is not an http or https URL ends the
// process with "CORVANE_URL inválida: <reason>" on standard error. Main thread only.
Result<shell::Window*> create_main_window(const shell::AppHandle& app);

// The main window's navigation policy, a function of the address and the page target alone:
// addresses of the page target's origin (whatever the path) and about:, data: and blob: ones
// load; web addresses of other sites open in the browser (the shell hands them over); anything
// else (an unparsable address, mailto:, file:, custom schemes) goes nowhere.
shell::NavigationDecision navigation_policy(std::string_view target, std::string_view page_target);

} // namespace corvane::main_window
