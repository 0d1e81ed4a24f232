#pragma once
// The program's own entry in the desktop's application list, with its icons, for a run from an
// AppImage: no package installed one, so without it the program has no place in the app grid and
// docks cannot tie its windows and notifications to an icon.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvane::shell {

struct AppEntry {
  std::string applications_dir; // the user's data directory joined with "applications"
  std::string file_name;        // the application id followed by ".desktop"
  std::string name;             // the product name
  std::string comment;          // the one-line description
  std::string icon;             // the icon theme name: the application id
  std::string command;          // the Exec value: the launch path quoted, with no field code
  std::string try_exec;         // the launch path: a deleted AppImage leaves no dead launcher
  std::string categories;       // "Network;"
  std::string prefix;           // the folder that holds the program's bin and share folders
  std::string icons_from;       // the hicolor theme folder of that prefix
  std::string icons_to;         // the user's hicolor theme folder
};

// The entry of the application `id` whose program file is `executable` (inside the AppImage's
// folder, where its icons are) and which is launched as `launch_path` (the AppImage file).
AppEntry make_app_entry(std::string_view id, std::string_view executable,
                        std::string_view launch_path, std::string_view name,
                        std::string_view comment, const std::vector<std::string>& categories);

// The text of a newly written entry.
std::string app_entry_text(const AppEntry& e);

// Whether a data directory of the system (XDG_DATA_DIRS) already has an entry of that file name,
// an installed package's; directories inside `own_prefix` (the AppImage's own) and the user's
// data directory do not count.
bool system_entry_exists(std::string_view file_name, std::string_view own_prefix);

// What installing changed, so that the caller updates only the caches that need it.
struct AppEntryChanges {
  bool entry = false;
  bool icons = false;
};

// Copies the icons that differ and writes the entry, or corrects the Exec and TryExec of one
// that exists (keeping whatever else the person changed in it); a file of that name without a
// [Desktop Entry] section is left alone. After changed icons, the icon theme is marked changed
// and its cache rebuilt when the tool is there.
Result<AppEntryChanges> install_app_entry(const AppEntry& e);

} // namespace corvane::shell
