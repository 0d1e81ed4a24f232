/*
 * Checks the timestamp parser from both sides: accepted texts must give the expected Unix seconds,
 * nanoseconds and offset, and rejected ones an exact message. Both tests walk a table, so a new
 * case is one more row. Since messages are compared whole, rewording one in the parser breaks its
 * row here.
 */
#include "rfc3339/rfc3339.hpp"

#include <gtest/gtest.h>

namespace corvane::rfc3339 {
namespace {

TEST(Rfc3339, ReadsValidTimes) {
  struct Case {
    const char* text;
    int64_t unix_seconds;
    uint32_t nanosecond;
    int offset_minutes;
  };
  // The seconds are in UTC: 16:39:57-08:00 is 00:39:57 the next day. A leap second shares the
  // value of the second before it, hence the "- 1". Fraction digits past the ninth are cut off.
  // Before 1970 the seconds are negative, yet the fraction still counts forward from them.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"1985-04-12T23:20:50.52Z", 482196050, 520000000, 0},
      {"1996-12-19T16:39:57-08:00", 851042397, 0, -480},
      {"1990-12-31T23:59:60Z", 662688000 - 1, 0, 0},
      {"1990-12-31T15:59:60-08:00", 662688000 - 1, 0, -480},
      {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000, 20},
      {"2024-02-29t10:00:00.123456789123z", 1709200800, 123456789, 0},
      {"2026-12-20T21:00:00+05:30", 1797780600, 0, 330},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->unix_seconds(), c.unix_seconds) << c.text;
    EXPECT_EQ(r->nanosecond, c.nanosecond) << c.text;
    EXPECT_EQ(r->offset_minutes, c.offset_minutes) << c.text;
  }
}

TEST(Rfc3339, RejectsInvalidTimes) {
  struct Case {
    const char* text;
    const char* message;
  };
  // 1900 is divisible by 100 but not by 400, so it has no 29 February. Second 60 is refused at
  // 12:00 UTC, while the table above accepts it at 23:59 UTC, also when written as 15:59:60-08:00.
  const Case cases[] = {
      {"", "premature end of input while reading the year"},
      {"2023-02-29T00:00:00Z", "the day is out of range for the month"},
      {"1900-02-29T00:00:00Z", "the day is out of range for the month"},
      {"2023-13-01T00:00:00Z", "the month is out of range"},
      {"2023-04-31T00:00:00Z", "the day is out of range for the month"},
      {"2023-01-01 00:00:00Z", "expected 'T' between date and time"},
      {"2023-01-01T24:00:00Z", "the hour is out of range"},
      {"2023-01-01T12:60:00Z", "the minute is out of range"},
      {"2023-01-01T12:00:00", "premature end of input, expected the UTC offset"},
      {"2023-01-01T12:00:00.Z", "expected a digit after the decimal point of the seconds"},
      {"2023-01-01T12:00:00+0100", "expected ':' in the UTC offset"},
      {"2023-01-01T12:00:00+24:00", "the offset hour is out of range"},
      {"2023-01-01T12:00:60Z", "the second is out of range"},
      {"2023-01-01T12:00:00Z ", "unexpected trailing characters"},
      {"2023-1-01T12:00:00Z", "invalid digit in the month"},
      {"not a date", "invalid digit in the year"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

} // namespace
} // namespace corvane::rfc3339
