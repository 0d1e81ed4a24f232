#include "shell/updater_facility/updater_facility.hpp"

#include <utility>

namespace corvane::shell {

Result<UpdaterSettings> read_updater_settings(const nlohmann::json* settings,
                                              const ProcessFacts& facts, updater::Target target) {
  UpdaterSettings out;
  if (settings && !settings->is_null()) {
    auto config = updater::read_config(*settings);
    if (!config)
      return std::move(config).error();
    out.config = std::move(*config);
  }
  out.program_file = facts.appimage ? std::filesystem::path(*facts.appimage) : facts.executable;
  out.target = std::move(target);
  return out;
}

Status UpdaterFacility::init(const AppHandle& app) {
  // The shell recorded APPIMAGE when the application was built; the same value decides the
  // restart, so the install and the restart agree on the file.
  ProcessFacts facts;
  facts.appimage = app.appimage();
  facts.executable = app.executable();
  auto s = read_updater_settings(app.config().settings(name()), facts);
  if (!s)
    return std::move(s).error();
  settings_ = std::move(*s);
  return {};
}

} // namespace corvane::shell
