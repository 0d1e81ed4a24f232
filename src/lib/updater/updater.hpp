#pragma once
// The application updater: reads the release manifest, downloads and verifies the signed
// package of a newer release and puts it in place of the program file. No GTK: the update
// flow drives it from worker threads.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "rfc3339/rfc3339.hpp"
#include "semver/semver.hpp"

namespace corvane::updater {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kInsecurePackage =
    "The update package address must use a secure protocol like `https`.";
inline constexpr std::string_view kNoValidManifest =
    "Could not fetch a valid release JSON from the remote";

struct Config {
  std::vector<std::string> endpoints; // release manifest URLs, tried in order
  std::string pubkey;                 // Base64 of the whole minisign public-key file
};

// Reads the updater's facility settings, {"endpoints": [...], "pubkey": "..."}. Every endpoint
// must parse as a URL and use https.
Result<Config> read_config(const nlohmann::json& settings);

// What the manifest's platform keys and template variables say about this machine and build.
struct Target {
  std::string os;
  std::string arch;
  std::string bundle_type; // "appimage" or "unknown"
  static Target this_build();
  // "os-arch-bundle_type" then "os-arch"; only the second for an unknown bundle type.
  std::vector<std::string> platform_keys() const;
};

struct Release {
  semver::Version version; // its to_string() carries no leading "v"
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  std::string url;
  std::string signature;
};

// Receives the length of each package piece and the announced total, if any.
using PieceFn = std::function<void(size_t length, std::optional<uint64_t> total)>;

class Updater {
public:
  static Result<Updater> prepare(const Config& config, const semver::Version& running_version,
                                 std::filesystem::path program_file,
                                 Target target = Target::this_build());

  // A newer release, nothing (no newer release), or a failure message.
  Result<std::optional<Release>> check() const;

  // The package bytes, with their signature verified, or a failure message. `on_complete` runs
  // once the body has arrived, before the verification.
  Result<std::string> download(const Release& release, const PieceFn& on_piece,
                               const std::function<void()>& on_complete) const;

  // Puts the package in place of the program file.
  Status install(const Release& release, std::string_view package) const;

  const std::filesystem::path& program_file() const noexcept { return program_file_; }
  // The manifest address of an endpoint with its template variables filled in.
  Result<std::string> manifest_url(const std::string& endpoint) const;

private:
  Updater() = default;
  std::vector<std::string> endpoints_; // normalised as URLs
  std::string pubkey_;
  semver::Version running_;
  std::filesystem::path program_file_;
  Target target_;
};

// The AppImage named by APPIMAGE, or else the running executable.
std::filesystem::path program_file_from_environment();

} // namespace corvane::updater
