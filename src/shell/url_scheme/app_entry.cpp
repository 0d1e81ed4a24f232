#include "shell/url_scheme/app_entry.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/gobj.hpp"
#include "shell/url_scheme/registration.hpp"
#include "text/text.hpp"

namespace corvane::shell {

namespace {

constexpr const char* kGroup = "Desktop Entry";

std::string parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// After links are resolved, since the AppImage's folder may be named through one.
bool lies_within(const std::string& path, const std::string& prefix) {
  if (prefix.empty())
    return false;
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec).string();
  if (ec)
    return false;
  auto d = std::filesystem::weakly_canonical(prefix, ec).string();
  if (ec || d.empty())
    return false;
  if (d.back() != '/')
    d += '/';
  return (p + '/').compare(0, d.size(), d) == 0;
}

bool same_dir(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

std::optional<std::string> read_whole(const std::string& path) {
  gchar* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr))
    return std::nullopt;
  gchar_ptr owned(data);
  return std::string(data, length);
}

Status make_dir(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0777) != 0)
    return fail("cannot create " + dir + ": " + std::strerror(errno));
  return {};
}

// Every size of the theme beside the program that has the application's icon ("32x32",
// "scalable", ...), copied when the person's copy is missing or differs.
Result<bool> copy_icons(const AppEntry& e) {
  bool changed = false;
  GDir* raw = g_dir_open(e.icons_from.c_str(), 0, nullptr);
  if (!raw)
    return false;
  std::unique_ptr<GDir, void (*)(GDir*)> sizes(raw, g_dir_close);
  while (const char* size = g_dir_read_name(sizes.get())) {
    for (const char* ext : {".png", ".svg"}) {
      std::string file = e.icon + ext;
      std::string from = e.icons_from + "/" + size + "/apps/" + file;
      auto bytes = read_whole(from);
      if (!bytes)
        continue;
      std::string dir = e.icons_to + "/" + size + "/apps";
      std::string to = dir + "/" + file;
      if (read_whole(to) == bytes)
        continue;
      if (auto s = make_dir(dir); !s)
        return s.error();
      if (auto s = write_entry_file(to, *bytes); !s)
        return s.error();
      changed = true;
    }
  }
  return changed;
}

// Icon themes notice new icons by the theme folder's time of change, which a file written two
// folders below does not move; a cache of the person's theme would otherwise hide them.
void refresh_icon_theme(const std::string& theme_dir) {
  if (g_utime(theme_dir.c_str(), nullptr) != 0)
    g_debug("cannot mark the icon theme %s changed: %s", theme_dir.c_str(), std::strerror(errno));
  if (auto s = run_program(
          {"gtk-update-icon-cache", "--quiet", "--ignore-theme-index", "--force", theme_dir});
      !s)
    g_debug("%s", s.error().message.c_str());
}

// Corrects an entry that exists as a key file; false when the file is not one.
Result<std::optional<bool>> update_existing(const std::string& path, const AppEntry& e) {
  gkeyfile_ptr kf(g_key_file_new());
  if (!g_key_file_load_from_file(
          kf.get(), path.c_str(),
          GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr)) {
    return std::optional<bool>();
  }
  if (!g_key_file_has_group(kf.get(), kGroup))
    return std::optional<bool>(false);
  bool changed = false;
  for (auto [key, value] : {std::pair{"Exec", &e.command}, std::pair{"TryExec", &e.try_exec}}) {
    if (desktop_entry_string(kf.get(), key) != *value) {
      g_key_file_set_value(kf.get(), kGroup, key, key_file_escaped(*value).c_str());
      changed = true;
    }
  }
  if (!changed)
    return std::optional<bool>(false);
  if (auto s = write_entry_file(path, kf.get()); !s)
    return s.error();
  return std::optional<bool>(true);
}

} // namespace

AppEntry make_app_entry(std::string_view id, std::string_view executable,
                        std::string_view launch_path, std::string_view name,
                        std::string_view comment, const std::vector<std::string>& categories) {
  AppEntry e;
  std::string data = user_data_dir();
  e.applications_dir = data + "/applications";
  e.file_name = std::string(id) + ".desktop";
  e.name = name.empty() ? std::string(id) : std::string(name);
  e.comment = comment;
  e.icon = id;
  std::string path = text::utf8_decode(launch_path);
  e.command = exec_program(path);
  e.try_exec = path;
  for (const auto& c : categories)
    e.categories += c + ";";
  // The program is PREFIX/bin/NAME; its icons are in PREFIX/share, as in the AppImage's folder.
  e.prefix = parent_of(parent_of(executable));
  e.icons_from = e.prefix + "/share/icons/hicolor";
  e.icons_to = data + "/icons/hicolor";
  return e;
}

std::string app_entry_text(const AppEntry& e) {
  std::string text = "[Desktop Entry]\nType=Application\nName=" + key_file_escaped(e.name) + "\n";
  if (!e.comment.empty())
    text += "Comment=" + key_file_escaped(e.comment) + "\n";
  text += "Exec=" + key_file_escaped(e.command) + "\nTryExec=" + key_file_escaped(e.try_exec) +
          "\nIcon=" + key_file_escaped(e.icon) +
          "\nTerminal=false\nStartupWMClass=" + key_file_escaped(e.icon) + "\n";
  if (!e.categories.empty())
    text += "Categories=" + key_file_escaped(e.categories) + "\n";
  return text;
}

bool system_entry_exists(std::string_view file_name, std::string_view own_prefix) {
  const char* env = std::getenv("XDG_DATA_DIRS");
  std::string dirs = env && *env ? env : "/usr/local/share/:/usr/share/";
  std::string prefix(own_prefix);
  std::string user_dir = user_data_dir();
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    std::string dir = dirs.substr(from, colon == std::string::npos ? colon : colon - from);
    from = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    // Relative entries are invalid by the XDG rules. Some sessions list the user's own data
    // directory too, where the entry this program wrote is not a package's.
    if (dir.empty() || dir[0] != '/' || lies_within(dir, prefix) || same_dir(dir, user_dir))
      continue;
    std::string path = dir + "/applications/" + std::string(file_name);
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
      return true;
  }
  return false;
}

Result<AppEntryChanges> install_app_entry(const AppEntry& e) {
  AppEntryChanges changes;
  // Icons first: a desktop that sees the new entry finds its icon.
  auto icons = copy_icons(e);
  if (!icons)
    return icons.error();
  changes.icons = *icons;
  if (changes.icons)
    refresh_icon_theme(e.icons_to);

  if (auto s = make_dir(e.applications_dir); !s)
    return s.error();
  std::string path = e.applications_dir + "/" + e.file_name;
  auto updated = update_existing(path, e);
  if (!updated)
    return updated.error();
  if (*updated) {
    changes.entry = **updated;
  } else {
    if (auto s = write_entry_file(path, app_entry_text(e)); !s)
      return s.error();
    changes.entry = true;
  }
  return changes;
}

} // namespace corvane::shell
