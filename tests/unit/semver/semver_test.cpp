/*
 * Checks version parsing, printing and ordering. Texts must survive a round trip unchanged,
 * malformed ones must give an exact message, and the comparison operators must rank versions by
 * precedence first and by build metadata only on a tie. The ordering tests build their operands
 * through v(), which reports a text that fails to parse.
 */
#include "semver/semver.hpp"

#include <gtest/gtest.h>

namespace corvane::semver {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the test goes on with a default Version.
Version v(std::string_view text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : Version{};
}

TEST(Semver, RoundTripsTheExactText) {
  for (const char* text :
       {"0.3.1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--",
        "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "18446744073709551615.0.0"}) {
    // Comparing text catches any normalisation, such as "+001" losing its zeros. The last entry
    // has the largest 64-bit major number; one more is rejected below.
    EXPECT_EQ(v(text).to_string(), text);
  }
  Version parsed = v("1.2.3-rc.1+build.7");
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.minor, 2u);
  EXPECT_EQ(parsed.patch, 3u);
  EXPECT_EQ(parsed.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "7"}));
}

TEST(Semver, RejectsMalformedTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input after major version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3-a_b", "unexpected character '_' after the version"},
      {"1.2.3 ", "unexpected character ' ' after the version"},
      {"1.2.3.4", "unexpected character '.' after the version"},
      {"1.2.3+a+b", "unexpected character '+' after the version"},
      {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit range"},
      {"1.2.3-\xC3\xA9", "unexpected character byte 0xC3 in pre-release identifier"},
  };
  for (const Case& c : cases) {
    auto r = Version::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // Leading zeros are allowed in build metadata only.
  EXPECT_TRUE(Version::parse("1.2.3+001").ok());
  // The ban on leading zeros covers numeric identifiers only, and the letter makes "0a"
  // alphanumeric.
  EXPECT_TRUE(Version::parse("1.2.3-0a").ok());
}

TEST(Semver, PrecedenceFollowsTheStandardOrder) {
  // Each version ranks strictly below the next one.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "1.9.0",         "1.10.0",
                             "2.0.0-0",     "2.0.0-1",       "2.0.0-10",
                             "2.0.0-a",     "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    // Compares each version with all later ones, not just its neighbour: 17 versions give 136
    // pairs, each tested in both directions, so an order that is not transitive shows up.
    for (size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_LT(v(ascending[i]), v(ascending[j])) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(v(ascending[j]), v(ascending[i]));
    }
  }
}

TEST(Semver, BuildMetadataIsOnlyAFinalTieBreak) {
  // precedence() ignores build metadata, while the operators below use it to separate versions
  // that would otherwise tie.
  EXPECT_EQ(Version::precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_LT(v("1.0.0"), v("1.0.0+build"));
  // Numeric identifiers compare by value, so 2 ranks below 11 although "11" sorts first as text.
  EXPECT_LT(v("1.0.0+build.2"), v("1.0.0+build.11"));
  // With equal values, the identifier with more leading zeros ranks higher.
  EXPECT_LT(v("1.0.0+1"), v("1.0.0+01"));
  EXPECT_LT(v("1.0.0+9"), v("1.0.0+a"));
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0")); // precedence decides before build metadata
  EXPECT_LT(v("1.0.0+zzz"), v("1.0.1+aaa"));
  EXPECT_EQ(v("1.0.0+a.b"), v("1.0.0+a.b"));
  // Numeric identifiers beyond 64 bits still compare by value.
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
}

} // namespace
} // namespace corvane::semver
