/*
 * Checks two functions of the bridge that need no window: script(), whose text carries a
 * placeholder for the scheme, and is_web_address, which decides by prefix which addresses count as
 * web addresses.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge.hpp"

namespace corvane::bridge {
namespace {

TEST(BridgeScript, HoldsTheSchemePlaceholderOnceAsTheSchemeValue) {
  std::string text(script());
  const std::string placeholder = "__CORVANE_SCHEME__";
  auto first = text.find(placeholder);
  ASSERT_NE(first, std::string::npos);
  // The search restarts one character after the first hit, so it also finds a second copy. Code
  // that fills in just one placeholder would leave that copy in the script.
  EXPECT_EQ(text.find(placeholder, first + 1), std::string::npos);
  EXPECT_NE(text.find("scheme: '" + placeholder + "'"), std::string::npos);
}

TEST(OpenExternal, HandsOnOnlyExactWebPrefixes) {
  struct Case {
    std::string url;
    bool handed_on;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"https://example.org/a?b#c", true},
      {"http://localhost:5173/", true},
      {"http://", true}, // not validated: the opener's own failure is ignored
      {"https://", true},
      {"HTTPS://example.org/", false},
      {"Http://example.org/", false},
      {"https:/example.org", false},
      {"https:", false},
      {" https://example.org/", false},
      {"mailto:someone@example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"corvane://login?code=x", false},
      {"", false},
      // The desktop would open only the part before the NUL, another address.
      {"https://example.org/a\0b"s, false},
      {"https://example.org/\0"s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_web_address(c.url), c.handed_on) << c.url;
}

} // namespace
} // namespace corvane::bridge
