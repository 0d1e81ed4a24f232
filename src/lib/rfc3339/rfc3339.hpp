#pragma once
// RFC 3339 date-time reading (section 5.6: full-date "T" full-time).
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace corvane::rfc3339 {

struct DateTime {
  int year = 0; // 0000-9999
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0; // 60 only for a leap second
  uint32_t nanosecond = 0;
  int offset_minutes = 0; // local time minus UTC; "Z" and "-00:00" are 0
  // Seconds since 1970-01-01T00:00:00Z; a leap second counts as the second before it.
  int64_t unix_seconds() const noexcept;
};

// Reads the whole text. "T"/"t" separate date and time, "Z"/"z" stand for UTC, and any number
// of fraction digits is accepted (digits beyond nanoseconds are dropped).
Result<DateTime> parse(std::string_view text);

} // namespace corvane::rfc3339
