#include <gtest/gtest.h>

#include <string>

#include "text/text.hpp"

namespace corvane::text {
namespace {

TEST(IsUtf8, RefusesEveryIllFormedForm) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xc3", false},
      {"\x80", false},
      {"\xff", false},
      {"\xf0\x9f\x98", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8Decode, ReplacesEachMaximalIllFormedSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"/home/ana/relat\xC3\xB3rio.pdf", "/home/ana/relat\xC3\xB3rio.pdf"},
      {"", ""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // a whole four-byte sequence
      {"a\xFF"
       "b",
       "a" + R + "b"}, // a byte that never starts one
      {"a\xE2\x82"
       "b",
       "a" + R + "b"},                     // a truncated sequence: one mark
      {"\xE2\x82", R},                     // truncated at the end
      {"\xC3\xC3\xB3", R + "\xC3\xB3"},    // the breaking byte starts afresh
      {"\xC0\xAF", R + R},                 // overlong forms are not sequences
      {"\xE0\x80\x80", R + R + R},         // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},         // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R}, // beyond U+10FFFF
      {"\xF0\x9F\x98", R},                 // truncated four-byte sequence
      {"\x80\x80", R + R},                 // lone continuation bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_decode(c.in), c.out) << ::testing::PrintToString(c.in);
}

} // namespace
} // namespace corvane::text
