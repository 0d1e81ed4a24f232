/*
 * Finds, fetches and verifies a newer release of the application. prepare() checks the settings
 * and fills an Updater; check() then asks the endpoints in order for a manifest and returns a
 * Release only when its version is above the running one. download() fetches that release's
 * package and returns the bytes once their signature has verified, and install() hands them to the
 * installer when the build has one. These later steps are const and store nothing, so the caller
 * carries the Release and the package from one to the next.
 */
#include "updater/updater.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "http/http.hpp"
#include "minisign/minisign.hpp"
#include "updater/manifest.hpp"
#include "url/url.hpp"
#if CORVANE_HAVE_INSTALL
#include "updater/install.hpp"
#endif

namespace corvane::updater {
namespace {

#ifndef CORVANE_PACKAGE_KIND
#define CORVANE_PACKAGE_KIND ""
#endif
#ifndef CORVANE_UPDATER_VERSION
// Used only in the User-Agent header. The version that releases are compared with is the one given
// to prepare().
#define CORVANE_UPDATER_VERSION "0.0.0"
#endif

const std::string kUserAgent = std::string("corvane-updater/") + CORVANE_UPDATER_VERSION;
// Release servers commonly hand packages out through a redirect to a file host.
constexpr int kMaxRedirects = 10;

// The search resumes behind the inserted text, so a replacement is not scanned again and the loop
// ends even if `to` contains `from`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The running version as it may appear in a URL: control characters, "+" and non-ASCII bytes
// are percent-encoded, so build metadata does not turn into a space in a query.
std::string encode_version(std::string_view text) {
  // A version "1.2.0+build.5" comes out as "1.2.0%2Bbuild.5".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || b == '+' || b >= 0x80) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Serialising the parsed URL also changes the template braces: the path encode set contains "{"
// and "}", the query set does not. manifest_url() therefore has to know both spellings.
Result<std::string> normalise_endpoint(const std::string& endpoint) {
  auto parsed = url::Url::parse(endpoint);
  if (!parsed)
    return std::move(parsed).error();
  if (parsed->scheme() != "https")
    return fail(std::string(kInsecureEndpoint));
  return parsed->href();
}

} // namespace

Result<Config> read_config(const nlohmann::json& settings) {
  if (!settings.is_object())
    return fail("invalid type: the updater settings must be an object");
  Config config;
  // A missing `endpoints` member is accepted here and leaves the list empty; prepare() is what
  // refuses an empty list.
  auto endpoints = settings.find("endpoints");
  if (endpoints != settings.end()) {
    if (!endpoints->is_array())
      return fail("invalid type: `endpoints` must be an array of URLs");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string())
        return fail("invalid type: `endpoints` must be an array of URLs");
      // One bad endpoint fails the whole configuration, so a typing error is reported and not
      // skipped over.
      auto normalised = normalise_endpoint(endpoint.get<std::string>());
      if (!normalised)
        return std::move(normalised).error();
      config.endpoints.push_back(std::move(normalised).value());
    }
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return fail("missing field `pubkey`");
  config.pubkey = pubkey->get<std::string>();
  return config;
}

// The architecture is that of the build, not of the processor: an i686 build on a 64-bit machine
// still asks for i686 packages.
Target Target::this_build() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#else
  const char* arch = "unknown";
#endif
  std::string_view kind = CORVANE_PACKAGE_KIND;
  return Target{"linux", arch, kind == "appimage" ? "appimage" : "unknown"};
}

// The order matters, because choose_package() takes the first key the manifest has. An AppImage
// build on x86_64 gives "linux-x86_64-appimage", then "linux-x86_64", so the specific package wins
// over the general one.
std::vector<std::string> Target::platform_keys() const {
  std::vector<std::string> keys;
  if (bundle_type != "unknown")
    keys.push_back(os + "-" + arch + "-" + bundle_type);
  keys.push_back(os + "-" + arch);
  return keys;
}

Result<Updater> Updater::prepare(const Config& config, const semver::Version& running_version,
                                 std::filesystem::path program_file, Target target) {
  if (config.endpoints.empty())
    return fail(std::string(kNoEndpoints));
  Updater updater;
  for (const std::string& endpoint : config.endpoints) {
    // Config is a plain struct that callers can fill without read_config(), so the https rule is
    // applied again here.
    auto normalised = normalise_endpoint(endpoint);
    if (!normalised)
      return std::move(normalised).error();
    updater.endpoints_.push_back(std::move(normalised).value());
  }
  updater.pubkey_ = config.pubkey;
  updater.running_ = running_version;
  updater.program_file_ = std::move(program_file);
  updater.target_ = std::move(target);
  return updater;
}

Result<std::string> Updater::manifest_url(const std::string& endpoint) const {
  std::string text = endpoint;
  const std::string version = encode_version(running_.to_string());
  // The encoded names match variables in a path, the plain ones those in a query. With running
  // version 1.2.0, both "/%7B%7Bcurrent_version%7D%7D" and "?v={{current_version}}" receive
  // "1.2.0".
  const std::pair<std::string_view, std::string_view> variables[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", target_.os},
      {"%7B%7Barch%7D%7D", target_.arch},
      {"%7B%7Bbundle_type%7D%7D", target_.bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", target_.os},
      {"{{arch}}", target_.arch},
      {"{{bundle_type}}", target_.bundle_type},
  };
  for (const auto& [name, value] : variables)
    replace_all(text, name, value);
  // The text is parsed again after the substitution, so an address that the values made invalid is
  // reported here and not sent.
  auto parsed = url::Url::parse(text);
  if (!parsed)
    return std::move(parsed).error();
  return parsed->href();
}

// An endpoint that cannot be reached or answers outside 2xx passes the turn to the next one. The
// first 2xx answer settles the result, even when its manifest is unreadable or offers nothing
// newer.
Result<std::optional<Release>> Updater::check() const {
  std::optional<std::string> transport_failure;
  for (const std::string& endpoint : endpoints_) {
    auto address = manifest_url(endpoint);
    if (!address)
      return std::move(address).error();
    http::Request request;
    request.url = std::move(address).value();
    request.headers = {{"Accept", "application/json"}, {"User-Agent", kUserAgent}};
    request.max_redirects = kMaxRedirects;
    // The manifest is not signed, so its authenticity rests on TLS: a redirect must not
    // take it to plain http.
    request.https_only = true;
    request.skip_error_bodies = true;
    auto response = http::get(request);
    if (!response) {
      // Kept while the other endpoints are tried; a later transport failure overwrites it.
      transport_failure = http::describe(response.error());
      continue;
    }
    // 204 is the server's way to say there is no update. It must be tested before the body is
    // read, since it is a 2xx status without a manifest.
    if (response->status == 204)
      return std::optional<Release>();
    if (response->status < 200 || response->status > 299)
      continue;

    auto manifest = read_manifest(response->body);
    if (!manifest)
      return std::move(manifest).error();
    // The package is chosen before the versions are compared, so a manifest without an
    // entry for this machine fails even when it offers nothing newer.
    auto entry = choose_package(*manifest, target_.platform_keys());
    if (!entry)
      return std::move(entry).error();
    // An equal version counts as nothing newer, so the running release is not offered again.
    if (!(manifest->version > running_))
      return std::optional<Release>();
    return std::optional<Release>(Release{std::move(manifest->version), std::move(manifest->notes),
                                          manifest->pub_date, std::move(entry->url),
                                          std::move(entry->signature)});
  }
  // A connection problem says more than the general message, so it is reported even if another
  // endpoint did answer, for example with 404.
  if (transport_failure)
    return fail(std::move(*transport_failure));
  return fail(std::string(kNoValidManifest));
}

Result<std::string> Updater::download(const Release& release, const PieceFn& on_piece,
                                      const std::function<void()>& on_complete) const {
  // The signature proves who made a package, not that it is the newest: over plain http a
  // network attacker could hand over an older signed release under the manifest's version.
  if (auto parsed = url::Url::parse(release.url); parsed && parsed->scheme() != "https")
    return fail(std::string(kInsecurePackage));
  http::Request request;
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", kUserAgent}};
  request.max_redirects = kMaxRedirects;
  request.https_only = true;
  request.skip_error_bodies = true;
  // Stays empty without `on_piece`. The lambda may hold a reference because `forward` does not
  // outlive this call.
  http::PieceFn forward;
  if (on_piece)
    forward = [&on_piece](std::string_view piece, std::optional<uint64_t> total) {
      on_piece(piece.size(), total);
    };
  auto response = http::get(request, forward);
  if (!response)
    return fail(http::describe(response.error()));
  if (response->status < 200 || response->status > 299) {
    return fail("`Download request failed with status: " + std::to_string(response->status) + " " +
                std::string(http::reason_phrase(response->status)) + "`");
  }
  std::string package = std::move(response->body);
  // Completion here means only that the bytes are in; the verification below can still fail, so a
  // caller must wait for the returned result before announcing success.
  if (on_complete)
    on_complete();
  // The whole package is held in memory and checked in one go. On failure only the error is
  // returned and the bytes are dropped.
  if (auto verified = minisign::verify(pubkey_, release.signature, package); !verified)
    return std::move(verified).error();
  return package;
}

// The release is not consulted and no signature is checked at this point, so `package` must be the
// bytes that download() returned.
Status Updater::install(const Release& /*release*/, std::string_view package) const {
#if CORVANE_HAVE_INSTALL
  return install_appimage(program_file_, package);
#else
  (void)package;
  return fail("installing updates is not available in this build");
#endif
}

std::filesystem::path program_file_from_environment() {
  // Inside a running AppImage, /proc/self/exe names the program in the mounted image and not the
  // image file that has to be replaced, so APPIMAGE goes first. An empty value counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage)
    return appimage;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path tells the caller that the program file could not be determined.
  return ec ? std::filesystem::path() : exe;
}

} // namespace corvane::updater
