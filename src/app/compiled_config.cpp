/*
 * Turns build-time macros and fixed strings into the record the shell starts from. The version,
 * web origin and update endpoint are checked before any field is filled, so a caller gets either a
 * complete record or an error, not a partial one.
 */
#include "app/compiled_config.hpp"

#include "main_window/main_window.hpp"
#include "semver/semver.hpp"
#include "shell/updater_facility/updater_facility.hpp"
#include "shell/url_scheme/url_scheme.hpp"
#include "url/url.hpp"

namespace corvane::app {

namespace {

constexpr std::string_view kProductName = "Corvane";
constexpr std::string_view kVersion = CORVANE_VERSION;
constexpr std::string_view kIdentifier = CORVANE_APP_ID;
constexpr std::string_view kUpdateEndpoint = CORVANE_UPDATE_ENDPOINT;
constexpr std::string_view kUpdatePubkey = CORVANE_UPDATE_PUBKEY;
constexpr std::string_view kSignInScheme = "corvane";

} // namespace

extern "C" const unsigned char corvane_icon_32[];
extern "C" const std::size_t corvane_icon_32_size;

// The macro must be a whole number of seconds; a fractional value does not compile.
std::chrono::seconds update_check_interval() {
  return std::chrono::seconds{CORVANE_UPDATE_CHECK_INTERVAL};
}

Result<shell::Config> make_config() {
  const std::string_view web_origin = main_window::default_web_origin();
  // Parsed only as a check: the record keeps the original text, not the parsed version.
  if (auto v = semver::Version::parse(kVersion); !v) {
    return fail("invalid version " + std::string(kVersion) + ": " + v.error().message);
  }
  auto origin = url::Url::parse(web_origin);
  if (!origin)
    return fail("invalid web application origin: " + origin.error().message);
  for (std::string_view endpoint : {kUpdateEndpoint}) {
    // An endpoint that does not parse gets the same error as one with another scheme.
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
  c.categories = {"Network"};
  c.frontend_location = std::string(web_origin) + "/";
  c.language = "pt_BR";
  // The inner braces around the scheme make a list, giving {"desktop": {"schemes": ["corvane"]}}.
  c.facility_settings.emplace(std::string(shell::UrlScheme::kName),
                              nlohmann::json{{"desktop", {{"schemes", {kSignInScheme}}}}});
  c.facility_settings.emplace(
      std::string(shell::UpdaterFacility::kName),
      nlohmann::json{{"endpoints", {kUpdateEndpoint}}, {"pubkey", kUpdatePubkey}});
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  // The length is passed explicitly because PNG data contains zero bytes, where a view built from
  // the pointer alone would end.
  c.default_window_icon_png =
      std::string_view(reinterpret_cast<const char*>(corvane_icon_32), corvane_icon_32_size);
  return c;
}

} // namespace corvane::app
