#include "shell/updater/updater.hpp"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <system_error>

namespace corvane::shell {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = g_getenv(name);
  if (!v || !*v)
    return std::nullopt;
  return std::string(v);
}

// Compared after resolving links, since /proc/self/exe names the resolved file while APPDIR
// may name the mount point through a link.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  if (ec || p.empty())
    return false;
  auto d = std::filesystem::weakly_canonical(dir, ec);
  if (ec || d.empty())
    return false;
  // A trailing separator leaves an empty last element, which every path "contains".
  if (!d.has_filename())
    d = d.parent_path();
  auto [d_it, p_it] = std::mismatch(d.begin(), d.end(), p.begin(), p.end());
  return d_it == d.end() && p_it != p.end();
}

} // namespace

std::string package_kind(const ProcessFacts& facts) {
  if (facts.appimage && facts.appdir && lies_inside(facts.executable, *facts.appdir)) {
    return "appimage";
  }
  return "unknown";
}

Result<UpdaterSettings> read_updater_settings(const nlohmann::json* settings,
                                              const ProcessFacts& facts) {
  UpdaterSettings out;
  if (settings && !settings->is_null()) {
    auto config = updater::read_config(*settings);
    if (!config)
      return std::move(config).error();
    out.config = std::move(*config);
  }
  out.program_file = facts.appimage ? std::filesystem::path(*facts.appimage) : facts.executable;
  out.target = updater::Target::this_build();
  out.target.bundle_type = package_kind(facts);
  return out;
}

Status Updater::init(const AppHandle& app) {
  // The shell recorded APPIMAGE when the application was built; the same value decides the
  // restart, so the install and the restart agree on the file.
  ProcessFacts facts;
  facts.appimage = app.appimage();
  facts.appdir = env("APPDIR");
  facts.executable = app.executable();
  auto s = read_updater_settings(app.config().settings(name()), facts);
  if (!s)
    return std::move(s).error();
  settings_ = std::move(*s);
  return {};
}

} // namespace corvane::shell
