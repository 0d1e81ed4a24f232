#pragma once
// Semantic versions after SemVer 2.0.0: parsing, the textual form and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvane::semver {

class Version {
public:
  // Parses the whole text; nothing may precede or follow the version.
  static Result<Version> parse(std::string_view text);

  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;   // pre-release identifiers, as written
  std::vector<std::string> build; // build metadata identifiers, as written

  // major.minor.patch[-pre][+build], exactly as parsed.
  std::string to_string() const;

  // SemVer 2.0.0 precedence, which ignores build metadata.
  static std::strong_ordering precedence(const Version& a, const Version& b) noexcept;

  // Precedence first, then build metadata as a final tie-break, so that two versions compare
  // equal only when their texts are equal.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b) noexcept;
  friend bool operator==(const Version& a, const Version& b) noexcept {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

} // namespace corvane::semver
