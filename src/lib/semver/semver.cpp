/*
 * Turns version text into a Version and back, and puts versions in order. Parsing moves one Reader
 * from left to right through three numbers joined by dots, an optional list after '-' and an
 * optional list after '+', and stops at the first error. Identifiers stay strings, so to_string
 * can give back the text that was read. Both orderings use compare_identifiers: precedence for the
 * pre-release list, and operator<=> once more for the build list when precedence finds no
 * difference.
 */
#include "semver/semver.hpp"

#include <algorithm>

namespace corvane::semver {
namespace {

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Also true for an empty string; parse never stores an empty identifier, so only a Version filled
// in by hand can bring one here.
bool all_digits(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), is_digit);
}

std::string quote_char(char c) {
  // Plain char may be signed, and a negative value would index outside kHex below. As unsigned,
  // the byte 0xC3 gives the digits 'C' and '3'.
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F)
    return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 0xF];
}

class Reader {
public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Takes the longest run of digits and leaves the position on the first character after it, where
  // expect_dot or the caller goes on. The parameter only names the part in error texts.
  Result<uint64_t> number(const char* what) {
    size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_]))
      ++pos_;
    std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty()) {
      if (pos_ >= text_.size())
        return fail(std::string("unexpected end of input while parsing ") + what);
      return fail("unexpected character " + quote_char(text_[pos_]) + " while parsing " + what);
    }
    if (digits.size() > 1 && digits[0] == '0')
      return fail(std::string("invalid leading zero in ") + what);
    uint64_t value = 0;
    for (char c : digits) {
      auto d = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, because unsigned overflow would wrap silently. With value
      // 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and passes, while for 6 the
      // limit drops to 1844674407370955160 and the number is refused.
      if (value > (UINT64_MAX - d) / 10)
        return fail(std::string("value of ") + what + " exceeds the 64-bit range");
      value = value * 10 + d;
    }
    return value;
  }

  Status expect_dot(const char* after) {
    if (pos_ >= text_.size())
      return fail(std::string("unexpected end of input after ") + after);
    if (text_[pos_] != '.')
      return fail("unexpected character " + quote_char(text_[pos_]) + " after " + after);
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to the next '+' or the end.
  Result<std::vector<std::string>> identifiers(bool pre_release) {
    const char* what = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> out;
    while (true) {
      size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_]))
        ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      // An empty run means a missing identifier, as in "1.0.0-", "1.0.0-a..b" or "1.0.0-+x", or a
      // character that cannot start one, as in "1.0.0-_". Each gets its own message.
      if (id.empty()) {
        if (pos_ < text_.size() && text_[pos_] != '.' && !(pre_release && text_[pos_] == '+'))
          return fail("unexpected character " + quote_char(text_[pos_]) + " in " + what);
        return fail(std::string("empty identifier segment in ") + what);
      }
      // "0" and "0a" pass here, "01" does not.
      if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
        return fail(std::string("invalid leading zero in ") + what);
      out.emplace_back(id);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      break;
    }
    return out;
  }

  bool done() const noexcept { return pos_ >= text_.size(); }
  // Valid only while done() is false; there is no bounds check here.
  char peek() const noexcept { return text_[pos_]; }
  void skip() noexcept { ++pos_; }

private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Numeric identifiers carry no leading zeros in pre-releases, but build metadata may, and
// either may exceed 64 bits, so numbers are compared as digit strings.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) noexcept {
  // Leaves the last digit in place, so "000" becomes "0" and not an empty string.
  auto strip = [](std::string_view s) {
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0')
      ++i;
    return s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size())
    return sa.size() <=> sb.size();
  // The lengths are equal here, so the order of the characters is also the order of the numbers.
  if (int c = sa.compare(sb); c != 0)
    return c <=> 0;
  return a.size() <=> b.size(); // "01" after "1" keeps distinct texts distinct
}

// The first differing pair decides: numbers by value, other identifiers by their bytes, and a
// number ranks below a non-number. If one list is the start of the other, the shorter is less, so
// "alpha" comes before "alpha.1", and "alpha.2" before "alpha.10".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) noexcept {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
    } else if (na != nb) {
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != std::strong_ordering::equal)
      return c;
  }
  return a.size() <=> b.size();
}

void join(std::string& out, const std::vector<std::string>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i)
      out += '.';
    out += ids[i];
  }
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
  if (text.empty())
    return fail("empty string, expected a semver version");
  Reader r(text);
  Version v;
  auto major = r.number("major version number");
  if (!major)
    return std::move(major).error();
  if (auto s = r.expect_dot("major version number"); !s)
    return std::move(s).error();
  auto minor = r.number("minor version number");
  if (!minor)
    return std::move(minor).error();
  if (auto s = r.expect_dot("minor version number"); !s)
    return std::move(s).error();
  auto patch = r.number("patch version number");
  if (!patch)
    return std::move(patch).error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // A '-' counts as the separator only directly after the patch number; in "1.2.3+a-b" it belongs
  // to the build identifier.
  if (!r.done() && r.peek() == '-') {
    r.skip();
    auto pre = r.identifiers(true);
    if (!pre)
      return std::move(pre).error();
    v.pre = std::move(pre).value();
  }
  if (!r.done() && r.peek() == '+') {
    r.skip();
    auto build = r.identifiers(false);
    if (!build)
      return std::move(build).error();
    v.build = std::move(build).value();
  }
  if (!r.done())
    return fail("unexpected character " + quote_char(r.peek()) + " after the version");
  return v;
}

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) {
    out += '-';
    join(out, pre);
  }
  if (!build.empty()) {
    out += '+';
    join(out, build);
  }
  return out;
}

std::strong_ordering Version::precedence(const Version& a, const Version& b) noexcept {
  if (auto c = a.major <=> b.major; c != 0)
    return c;
  if (auto c = a.minor <=> b.minor; c != 0)
    return c;
  if (auto c = a.patch <=> b.patch; c != 0)
    return c;
  // A version without pre-release identifiers ranks above any pre-release of it.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) noexcept {
  if (auto c = Version::precedence(a, b); c != 0)
    return c;
  return compare_identifiers(a.build, b.build);
}

} // namespace corvane::semver
