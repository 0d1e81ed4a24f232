#pragma once
// The release manifest that the release server publishes: its reading and the choice of the
// package for this machine.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "rfc3339/rfc3339.hpp"
#include "semver/semver.hpp"

namespace corvane::updater {

struct PackageEntry {
  std::string url;       // absolute URL, as written in the manifest
  std::string signature; // Base64 of the whole minisign signature file
};

struct Manifest {
  semver::Version version; // without the leading "v" characters of the manifest text
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  // The per-platform form; when present the flat entry is not read.
  std::optional<std::vector<std::pair<std::string, PackageEntry>>> platforms;
  std::optional<PackageEntry> flat;
};

// Reads the manifest from the body of a 2xx answer. Members not described here are ignored.
Result<Manifest> read_manifest(std::string_view json_text);

// The flat entry, or the entry of the first of `keys` that the per-platform form has.
Result<PackageEntry> choose_package(const Manifest& manifest, const std::vector<std::string>& keys);

} // namespace corvane::updater
