// The release manifest reader on arbitrary bytes; its version and date parsers on the same bytes.
// Invariants: a parsed version prints back to the text it came from, and precedence is a strict
// order consistent with that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rfc3339/rfc3339.hpp"
#include "semver/semver.hpp"
#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto manifest = corvane::updater::read_manifest(text);
  if (manifest.ok()) {
    auto chosen =
        corvane::updater::choose_package(*manifest, {"linux-x86_64-appimage", "linux-x86_64"});
    if (!manifest->platforms && !chosen.ok())
      std::abort(); // a flat manifest always has its entry
    auto again = corvane::semver::Version::parse(manifest->version.to_string());
    if (!again.ok() || !(again.value() == manifest->version))
      std::abort();
  }

  auto version = corvane::semver::Version::parse(text);
  if (version.ok()) {
    if (version->to_string() != text)
      std::abort();
    auto bumped = *version;
    bumped.build.push_back("x");
    if (!(*version < bumped) || !(bumped > *version))
      std::abort();
  }

  auto time = corvane::rfc3339::parse(text);
  if (time.ok())
    (void)time->unix_seconds();
  return 0;
}
