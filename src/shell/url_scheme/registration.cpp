#include "shell/url_scheme/registration.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/files.hpp"
#include "shell/gobj.hpp"
#include "text/text.hpp"

namespace corvane::shell {

namespace {

constexpr const char* kGroup = "Desktop Entry";

// A path holds no NUL; a key file value must be UTF-8.
std::string as_text(std::string_view s) {
  return text::utf8_decode(s);
}

bool lists_mime_type(std::string_view value, std::string_view mime) {
  while (true) {
    auto semi = value.find(';');
    if (value.substr(0, semi) == mime)
      return true;
    if (semi == std::string_view::npos)
      return false;
    value.remove_prefix(semi + 1);
  }
}

// Updates an entry that already exists as a key file. Returns false when the file is not one,
// so the caller writes a new entry instead.
Result<bool> update_existing(const std::string& path, const SchemeRegistration& r) {
  gkeyfile_ptr kf(g_key_file_new());
  if (!g_key_file_load_from_file(
          kf.get(), path.c_str(),
          GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr)) {
    return false;
  }
  // Someone else's file under our name: it is theirs to keep.
  if (!g_key_file_has_group(kf.get(), kGroup))
    return true;

  bool changed = false;
  // The old value as it is stored, so that one that is not valid UTF-8 keeps its bytes; the
  // escapes of the stored form do not touch the ";" that separate its pieces.
  gchar_ptr stored(g_key_file_get_value(kf.get(), kGroup, "MimeType", nullptr));
  std::string mime = stored ? stored.get() : "";
  if (!lists_mime_type(mime, r.mime_type)) {
    std::string value = key_file_escaped(r.mime_type) + ";" + mime;
    g_key_file_set_value(kf.get(), kGroup, "MimeType", value.c_str());
    changed = true;
  }
  if (desktop_entry_string(kf.get(), "Exec") != r.command) {
    g_key_file_set_value(kf.get(), kGroup, "Exec", key_file_escaped(r.command).c_str());
    changed = true;
  }
  if (!changed)
    return true;
  if (auto s = write_entry_file(path, kf.get()); !s)
    return s.error();
  return true;
}

} // namespace

// By GKeyFile itself, so that a new entry and an updated one escape alike. GKeyFile escapes only
// a leading tab, but a value may hold no control character, so every tab is written as "\t".
std::string key_file_escaped(const std::string& value) {
  gkeyfile_ptr kf(g_key_file_new());
  g_key_file_set_string(kf.get(), kGroup, "K", value.c_str());
  gchar_ptr raw(g_key_file_get_value(kf.get(), kGroup, "K", nullptr));
  std::string escaped;
  for (const char* p = raw ? raw.get() : value.c_str(); *p; ++p) {
    if (*p == '\t')
      escaped += "\\t";
    else
      escaped += *p;
  }
  return escaped;
}

std::string desktop_entry_string(GKeyFile* kf, const char* key) {
  gchar_ptr v(g_key_file_get_string(kf, kGroup, key, nullptr));
  return v ? std::string(v.get()) : std::string();
}

// A desktop entry is replaced whole, so a crash never leaves half of one.
Status write_entry_file(const std::string& path, std::string_view data) {
  if (auto s = files::replace_file(path, data); !s)
    return fail("cannot write " + path + ": " + s.error().message);
  return {};
}

Status write_entry_file(const std::string& path, GKeyFile* kf) {
  gsize length = 0;
  gchar_ptr data(g_key_file_to_data(kf, &length, nullptr));
  if (!data)
    return fail("cannot serialise " + path);
  return write_entry_file(path, std::string_view(data.get(), length));
}

std::string user_data_dir() {
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && d[0] == '/')
    return d;
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : g_get_home_dir();
  return base + "/.local/share";
}

std::string exec_program(std::string_view launch_path) {
  std::string quoted = "\"";
  bool has_percent = false;
  for (char c : launch_path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    // The desktop expands field codes before it splits the line, so a literal "%" is "%%".
    if (c == '%') {
      quoted += '%';
      has_percent = true;
    }
    quoted += c;
  }
  quoted += '"';
  // GIO looks for the program named first before it expands "%%", so it would refuse an entry
  // whose program path holds "%". Such a path goes second, to a shell that starts it with the
  // link as its only argument.
  if (has_percent)
    return "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" " + quoted;
  return quoted;
}

std::string exec_command(std::string_view launch_path) {
  return exec_program(launch_path) + " %u";
}

SchemeRegistration make_registration(std::string_view scheme, std::string_view executable,
                                     std::string_view launch_path, std::string_view product_name) {
  SchemeRegistration r;
  r.applications_dir = user_data_dir() + "/applications";
  std::string exe = as_text(executable);
  auto slash = exe.rfind('/');
  r.file_name = (slash == std::string::npos ? exe : exe.substr(slash + 1)) + "-handler.desktop";
  r.display_name = product_name.empty() ? r.file_name : std::string(product_name);
  r.command = exec_command(as_text(launch_path));
  r.mime_type = "x-scheme-handler/" + std::string(scheme);
  return r;
}

std::string entry_text(const SchemeRegistration& r) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         key_file_escaped(r.display_name) +
         "\n"
         "Exec=" +
         key_file_escaped(r.command) +
         "\n"
         "Terminal=false\n"
         "MimeType=" +
         key_file_escaped(r.mime_type) +
         "\n"
         "NoDisplay=true\n";
}

Status run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gerror_ptr err;
  gint status = 0;
  // An argument vector and no shell: the directory and file names are passed as they are.
  if (!g_spawn_sync(nullptr, args.data(), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &status, err.out())) {
    return fail("cannot run " + argv.front() + ": " + error_text(err));
  }
  return {};
}

Status register_scheme(const SchemeRegistration& r) {
  if (g_mkdir_with_parents(r.applications_dir.c_str(), 0777) != 0) {
    return fail("cannot create " + r.applications_dir + ": " + std::strerror(errno));
  }
  std::string path = r.applications_dir + "/" + r.file_name;
  auto updated = update_existing(path, r);
  if (!updated)
    return updated.error();
  if (!*updated) {
    if (auto s = write_entry_file(path, entry_text(r)); !s)
      return s;
  }
  if (auto s = run_program({"update-desktop-database", r.applications_dir}); !s)
    return s;
  return run_program({"xdg-mime", "default", r.file_name, r.mime_type});
}

} // namespace corvane::shell
