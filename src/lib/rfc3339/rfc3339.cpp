/*
 * Reads a date-time from left to right and converts it to Unix seconds. parse() moves a Reader
 * over the text, checking each field's range as soon as it is read, and returns at the first
 * error. The fields stay in local time beside their offset; unix_seconds() applies the offset
 * later. It relies on the ranges parse() has checked and does no checking itself.
 */
#include "rfc3339/rfc3339.hpp"

#include <string>

namespace corvane::rfc3339 {
namespace {

bool is_leap(int year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; parse() checks it before it asks for the
// day limit.
int days_in_month(int year, int month) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int m, int d) noexcept {
  // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year 1969
  // with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: January of year 0
  // becomes -1, giving era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Takes exactly `count` digits and moves on only when all are valid. Length is tested first, so
  // a short text reports a premature end even if it also holds a wrong character.
  Result<int> digits(size_t count, const char* what) {
    if (pos_ + count > text_.size())
      return fail(std::string("premature end of input while reading the ") + what);
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9')
        return fail(std::string("invalid digit in the ") + what);
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  // `accepted` is a set of characters of which one is taken, so "Tt" matches either letter, not
  // both.
  Status literal(std::string_view accepted, const char* what) {
    if (pos_ >= text_.size())
      return fail(std::string("premature end of input, expected ") + what);
    if (accepted.find(text_[pos_]) == std::string_view::npos)
      return fail(std::string("expected ") + what);
    ++pos_;
    return {};
  }

  bool done() const noexcept { return pos_ >= text_.size(); }
  // Callers must test done() first, because there is no character to read at the end.
  char peek() const noexcept { return text_[pos_]; }
  void skip() noexcept { ++pos_; }

private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Expands to several statements and can return from the calling function, so it cannot be the body
// of an unbraced `if`.
#define CORVANE_TRY(var, expr)                                                                     \
  auto var##_r = (expr);                                                                           \
  if (!var##_r)                                                                                    \
    return std::move(var##_r).error();                                                             \
  auto var = var##_r.value()

#define CORVANE_TRY_STATUS(expr)                                                                   \
  if (auto s_ = (expr); !s_)                                                                       \
  return std::move(s_).error()

} // namespace

int64_t DateTime::unix_seconds() const noexcept {
  int64_t days = days_from_civil(year, month, day);
  // A second of 60 is counted as 59, so it shares its value with the second before. Nanoseconds
  // are left out.
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + (second == 60 ? 59 : second);
  return secs - static_cast<int64_t>(offset_minutes) * 60;
}

Result<DateTime> parse(std::string_view text) {
  Reader r(text);
  DateTime t;
  CORVANE_TRY(year, r.digits(4, "year"));
  CORVANE_TRY_STATUS(r.literal("-", "'-' after the year"));
  CORVANE_TRY(month, r.digits(2, "month"));
  if (month < 1 || month > 12)
    return fail("the month is out of range");
  CORVANE_TRY_STATUS(r.literal("-", "'-' after the month"));
  CORVANE_TRY(day, r.digits(2, "day"));
  if (day < 1 || day > days_in_month(year, month))
    return fail("the day is out of range for the month");
  CORVANE_TRY_STATUS(r.literal("Tt", "'T' between date and time"));
  CORVANE_TRY(hour, r.digits(2, "hour"));
  if (hour > 23)
    return fail("the hour is out of range");
  CORVANE_TRY_STATUS(r.literal(":", "':' after the hour"));
  CORVANE_TRY(minute, r.digits(2, "minute"));
  if (minute > 59)
    return fail("the minute is out of range");
  CORVANE_TRY_STATUS(r.literal(":", "':' after the minute"));
  CORVANE_TRY(second, r.digits(2, "second"));
  if (second > 60)
    return fail("the second is out of range");
  // This resets the nanoseconds and the offset to 0, so it has to precede the code that fills
  // them.
  t = DateTime{year, month, day, hour, minute, second};

  if (!r.done() && r.peek() == '.') {
    r.skip();
    int count = 0;
    uint32_t nanos = 0;
    while (!r.done() && r.peek() >= '0' && r.peek() <= '9') {
      // Nine digits are at most 999999999, which fits 32 bits. Later digits are only counted and
      // skipped.
      if (count < 9)
        nanos = nanos * 10 + static_cast<uint32_t>(r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0)
      return fail("expected a digit after the decimal point of the seconds");
    // Scales a short fraction to nanoseconds: ".25" gives 25, then seven multiplications make
    // 250000000.
    for (int i = count; i < 9; ++i)
      nanos *= 10;
    t.nanosecond = nanos;
  }

  if (r.done())
    return fail("premature end of input, expected the UTC offset");
  char sign = r.peek();
  if (sign == 'Z' || sign == 'z') {
    r.skip();
  } else if (sign == '+' || sign == '-') {
    r.skip();
    CORVANE_TRY(oh, r.digits(2, "offset hour"));
    if (oh > 23)
      return fail("the offset hour is out of range");
    CORVANE_TRY_STATUS(r.literal(":", "':' in the UTC offset"));
    CORVANE_TRY(om, r.digits(2, "offset minute"));
    if (om > 59)
      return fail("the offset minute is out of range");
    // The sign covers hours and minutes together: "-05:30" is -330.
    t.offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    return fail("expected 'Z' or a numeric UTC offset");
  }
  if (!r.done())
    return fail("unexpected trailing characters");
  // A leap second exists only as the last second of a UTC minute.
  if (t.second == 60) {
    // The remainder can be negative, hence the second step: 05:29:60+05:30 gives 329 - 330 = -1,
    // which becomes 59 and is accepted.
    int utc_minute = ((t.hour * 60 + t.minute - t.offset_minutes) % 60 + 60) % 60;
    if (utc_minute != 59)
      return fail("the second is out of range");
  }
  return t;
}

} // namespace corvane::rfc3339
