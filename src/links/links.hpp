#pragma once
// Links that reach the program (at launch, through a second launch, through the new-link
// notification) and the sign-in exchange they start.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace corvane::links {

// From the setup hook, after the main window exists: registers the schemes with the desktop
// (in the background, best effort), subscribes the open-link listener and routes the links
// this process was launched with.
void startup_wiring(const shell::AppHandle& app);

// A later launch handed its command line over: brings the main window forward, if there is one.
// Runs on the bus thread.
void on_second_launch(const shell::AppHandle& app, std::vector<std::string> argv, std::string cwd);

// Starts a sign-in exchange for a sign-in link; every other link is ignored. Any thread.
void handle_link(const shell::AppHandle& app, const std::string& url);

// Redeems a sign-in code in the background; the outcome is a navigation of the main window or
// an error dialog.
void start_exchange(const shell::AppHandle& app, std::string code);

} // namespace corvane::links
