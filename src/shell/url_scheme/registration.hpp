#pragma once
// Registration of a URL scheme with the desktop: a desktop entry in the user's data directory
// that names the program as the scheme's handler, then the desktop's own tools.
#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvane::shell {

struct SchemeRegistration {
  std::string applications_dir; // the user's data directory joined with "applications"
  std::string file_name;        // the executable's file name followed by "-handler.desktop"
  std::string display_name;     // the product name, or the file name when there is none
  std::string command;          // the Exec value, see exec_command
  std::string mime_type;        // "x-scheme-handler/" followed by the scheme
};

// The user's data directory by the XDG rules, read anew at each call.
std::string user_data_dir();

// `"PATH" %u`, with PATH quoted by the Desktop Entry rules for a quoted argument, so that the
// desktop hands the whole path, whatever it holds, to the program as one argument. A PATH with
// "%" is started through `/bin/sh -c 'exec "$0" "$@"'`, since GIO refuses an entry whose program
// path it cannot find as written.
std::string exec_command(std::string_view launch_path);
// The same program part without the field code, for an entry that takes no link.
std::string exec_program(std::string_view launch_path);

// The value as a desktop entry stores it (the key file's string escapes).
std::string key_file_escaped(const std::string& value);
// A string of the [Desktop Entry] section, or the empty text when it has none.
std::string desktop_entry_string(GKeyFile* kf, const char* key);
// Replaces a desktop entry file whole, with the text or with the key file.
Status write_entry_file(const std::string& path, std::string_view data);
Status write_entry_file(const std::string& path, GKeyFile* kf);

// A registration for `scheme` of the program at `launch_path`, whose own executable is
// `executable` (an AppImage names itself in Exec but the entry keeps the inner file's name).
SchemeRegistration make_registration(std::string_view scheme, std::string_view executable,
                                     std::string_view launch_path, std::string_view product_name);

// The seven lines of a newly written entry.
std::string entry_text(const SchemeRegistration& r);

// Writes or updates the entry, then runs update-desktop-database and xdg-mime.
Status register_scheme(const SchemeRegistration& r);

// Runs a program found on PATH with an argument vector and waits for it; its exit status is not
// examined. Fails only when it cannot be started.
Status run_program(const std::vector<std::string>& argv);

} // namespace corvane::shell
