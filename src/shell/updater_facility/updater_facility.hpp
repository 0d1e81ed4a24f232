#pragma once
// The updater facility: the settings that the update flow needs to prepare the updater library,
// read once while the application is built.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/app.hpp"
#include "updater/updater.hpp"

namespace corvane::shell {

struct UpdaterSettings {
  updater::Config config;             // manifest endpoints (https only) and the public key
  std::filesystem::path program_file; // the file an install replaces
  updater::Target target;             // this machine, with the package kind found at start
};

// What the process knows about itself at start.
struct ProcessFacts {
  std::optional<std::string> appimage; // APPIMAGE, as the shell recorded it
  std::filesystem::path executable;    // /proc/self/exe
};

// Reads the facility's settings object; no object means no endpoints and no key, which the
// update run then reports. An endpoint that is not an https URL fails. The package kind is the
// build's marker (`target`, this build's by default), whatever the environment says: the
// environment only tells where the program file is.
Result<UpdaterSettings>
read_updater_settings(const nlohmann::json* settings, const ProcessFacts& facts,
                      updater::Target target = updater::Target::this_build());

class UpdaterFacility : public Facility {
public:
  static constexpr std::string_view kName = "updater";
  std::string_view name() const noexcept override { return kName; }
  Status init(const AppHandle& app) override;
  const UpdaterSettings& settings() const noexcept { return settings_; }

private:
  UpdaterSettings settings_;
};

} // namespace corvane::shell
