/*
 * Supplies compiled-in constants through small accessors and assembles the configuration record,
 * with the permissions written out command by command. make_config checks the version, the web
 * origin and the update endpoint first and returns at the first failure, before a field is set.
 * The parsed origin is needed again at the end, where its host and port form the pattern granted
 * to the web application's pages.
 */
#include "app/config.hpp"

#include "semver/semver.hpp"
#include "url/url.hpp"

#ifndef CORVANE_WEB_ORIGIN
#error "CORVANE_WEB_ORIGIN must be defined by the build"
#endif

namespace corvane::app {

namespace {

constexpr std::string_view kProductName = "Corvane";
constexpr std::string_view kVersion = CORVANE_VERSION;
constexpr std::string_view kIdentifier = CORVANE_APP_ID;
constexpr std::string_view kWebOrigin = CORVANE_WEB_ORIGIN;
// The two literals are joined at compile time, so CORVANE_BACKGROUND_RGB has to be a string
// literal that holds the digits without the leading "#".
constexpr std::string_view kBackgroundColor = "#" CORVANE_BACKGROUND_RGB;
constexpr std::string_view kUpdateEndpoint = CORVANE_UPDATE_ENDPOINT;
constexpr std::string_view kUpdatePubkey = CORVANE_UPDATE_PUBKEY;
constexpr std::string_view kSignInScheme = "corvane";
// The web application's development server: a loopback name, never a numeric address.
constexpr std::string_view kDevServerHost = "localhost";
constexpr uint16_t kDevServerPort = 5173;

}  // namespace

extern "C" const unsigned char corvane_icon_32[];
extern "C" const std::size_t corvane_icon_32_size;

std::string_view default_web_origin() noexcept { return kWebOrigin; }
std::string_view program_version() noexcept { return kVersion; }
std::string_view background_color() noexcept {
  return kBackgroundColor;
}

Result<shell::Config> make_config() {
  if (auto v = semver::Version::parse(kVersion); !v) {
    return fail("invalid version " + std::string(kVersion) + ": " + v.error().message);
  }
  auto origin = url::Url::parse(kWebOrigin);
  if (!origin) return fail("invalid web application origin: " + origin.error().message);
  for (std::string_view endpoint : {kUpdateEndpoint}) {
    auto u = url::Url::parse(endpoint);
    if (!u || u->scheme() != "https") {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }

  shell::Config c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.package_name = "corvane-desktop";
  c.description = "Corvane: a janela do aplicativo web Corvane na área de trabalho";
  // The origin has no trailing slash, so one is added here. The permissions below receive this
  // same string, so the two cannot drift apart.
  c.frontend_location = std::string(kWebOrigin) + "/";
  c.facility_settings.emplace(std::string(kUrlSchemeFacility),
                              nlohmann::json{{"desktop", {{"schemes", {kSignInScheme}}}}});
  c.facility_settings.emplace(
      std::string(kUpdaterFacility),
      nlohmann::json{{"endpoints", {kUpdateEndpoint}}, {"pubkey", kUpdatePubkey}});
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.default_window_icon_png = std::string_view(reinterpret_cast<const char*>(corvane_icon_32),
                                               corvane_icon_32_size);

  // One grant for the window "main": the program's own content, the web application's pages and
  // the local development server, for each of the eight commands and nothing else.
  std::vector<shell::PermissionEntry> entries;
  // Host and port follow the configured origin, but the scheme is fixed: the pattern says https
  // whatever scheme CORVANE_WEB_ORIGIN carries.
  shell::UrlPattern web{"https", std::string(origin->hostname()), origin->port_number()};
  shell::UrlPattern dev{"http", std::string(kDevServerHost), kDevServerPort};
  for (auto command : kPageCommands) {
    // An entry without a pattern stands for the program's own content. Eight commands with three
    // entries each give 24 entries; a command missing from kPageCommands gets none.
    entries.push_back({std::string(command), "main", std::nullopt});
    entries.push_back({std::string(command), "main", web});
    entries.push_back({std::string(command), "main", dev});
  }
  c.permissions = shell::Permissions(c.frontend_location, std::move(entries));
  return c;
}

}  // namespace corvane::app
