#include "url/host.hpp"

// ICU's headers give the C API's types and constants; its functions come from url/icu.hpp.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>

#include "common/handle.hpp"
#include "text/text.hpp"
#include "url/encoding.hpp"
#include "url/icu.hpp"

namespace corvane::url::detail {
namespace {

// Forbidden host code points, and the wider set of forbidden domain code points.
constexpr uint8_t kForbiddenInHost = 1;
constexpr uint8_t kForbiddenInDomain = 2;

constexpr std::array<uint8_t, 256> make_forbidden_table() {
  std::array<uint8_t, 256> t{};
  constexpr char kHostForbidden[] = "\0\t\n\r #/:<>?@[\\]^|";
  // The length is given explicitly because the list starts with a NUL, which would otherwise end
  // the string at once.
  for (char c : std::string_view(kHostForbidden, sizeof kHostForbidden - 1)) {
    t[static_cast<unsigned char>(c)] = kForbiddenInHost | kForbiddenInDomain;
  }
  for (int c = 0; c <= 0x1F; ++c)
    t[c] |= kForbiddenInDomain;
  // "%" is forbidden in domains only: they are percent-decoded first, while an opaque host keeps
  // its escapes.
  t['%'] |= kForbiddenInDomain;
  t[0x7F] |= kForbiddenInDomain;
  return t;
}
constexpr std::array<uint8_t, 256> kForbidden = make_forbidden_table();

// For the ASCII fast path: each byte's lowercase form, with bit 8 set for forbidden domain bytes.
constexpr std::array<uint16_t, 256> make_ascii_domain_table() {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // "A" is stored as 0x61, and "%" as 0x125, its own byte 0x25 plus the mark.
    t[c] = static_cast<uint16_t>(lower | ((kForbidden[c] & kForbiddenInDomain) ? 0x100 : 0));
  }
  return t;
}
constexpr std::array<uint16_t, 256> kAsciiDomain = make_ascii_domain_table();

bool is_forbidden_host_byte(unsigned char c) noexcept {
  return (kForbidden[c] & kForbiddenInHost) != 0;
}
bool is_forbidden_domain_byte(unsigned char c) noexcept {
  return (kForbidden[c] & kForbiddenInDomain) != 0;
}

bool is_ascii_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The IPv4 number parser. Values past 2^32 saturate, since every caller rejects them anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  // The prefix selects the base: "0x1F" is 31, "010" is 8 and "08" fails, as 8 is no octal digit.
  // A bare "0" stays decimal, and "0x" without digits counts as 0.
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix)
      return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // From this cap one more step reaches at most 2^33 * 16 + 15, which fits in 64 bits, and the
    // value stays too large for any IPv4 part.
    if (value > (uint64_t{1} << 33))
      value = uint64_t{1} << 33;
  }
  return value;
}

// The last label that decides whether a domain is meant as an IPv4 address ("ends in a number").
bool ends_in_a_number(std::string_view domain) {
  // One trailing dot is ignored, so "1.2.3.4." is judged by "4".
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.find('.') == std::string_view::npos && domain.empty())
      return false;
  }
  size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty())
    return false;
  bool all_digits = true;
  for (char c : last)
    all_digits = all_digits && is_ascii_digit(c);
  if (all_digits)
    return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last fills all the bytes the others leave. "127.1" has two
// parts, so the last may go up to 2^24 - 1 and the address becomes 127.0.0.1.
std::optional<ParseError> parse_ipv4(std::string_view input, std::string& out) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  if (!input.empty() && input.back() == '.')
    input.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t dot = input.find('.', start);
    std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the part is stored, so a fifth part cannot write past the array.
    if (count == 4)
      return ParseError::InvalidIpv4Address;
    auto number = parse_ipv4_number(part);
    if (!number)
      return ParseError::InvalidIpv4Address;
    numbers[count++] = *number;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255)
      return ParseError::InvalidIpv4Address;
  }
  // `count` is at least 1 here, since an empty part has already failed. The limit is 2^32 for one
  // part and 2^8 for four.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count))))
    return ParseError::InvalidIpv4Address;
  uint64_t address = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i)
    address += numbers[i] << (8 * (3 - i));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0)
      out += '.';
  }
  return std::nullopt;
}

using Ipv6Address = std::array<uint16_t, 8>;

// The dotted IPv4 part that may end an IPv6 address ("::ffff:192.0.2.1"), from `p` to the end
// of the input: its four numbers fill the two pieces from `piece` on.
std::optional<ParseError> parse_ipv4_in_ipv6(std::string_view input, size_t p, Ipv6Address& address,
                                             size_t& piece) {
  constexpr auto kFail = ParseError::InvalidIpv6Address;
  const size_t n = input.size();
  if (piece > 6)
    return kFail;
  int numbers_seen = 0;
  while (p < n) {
    int ipv4_piece = -1;
    if (numbers_seen > 0) {
      if (input[p] == '.' && numbers_seen < 4) {
        ++p;
      } else {
        return kFail;
      }
    }
    if (p >= n || !is_ascii_digit(input[p]))
      return kFail;
    while (p < n && is_ascii_digit(input[p])) {
      int number = input[p] - '0';
      if (ipv4_piece == -1) {
        ipv4_piece = number;
      } else if (ipv4_piece == 0) {
        return kFail;
      } else {
        ipv4_piece = ipv4_piece * 10 + number;
      }
      if (ipv4_piece > 255)
        return kFail;
      ++p;
    }
    address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4)
      ++piece;
  }
  if (numbers_seen != 4)
    return kFail;
  return std::nullopt;
}

// Reads the pieces of an IPv6 address; a "::" leaves the pieces it stands for zero.
std::optional<ParseError> parse_ipv6_pieces(std::string_view input, Ipv6Address& address) {
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> char { return i < n ? input[i] : '\0'; };
  constexpr auto kFail = ParseError::InvalidIpv6Address;
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return kFail;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8)
      return kFail;
    if (input[p] == ':') {
      if (compress)
        return kFail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < n && hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return kFail;
      if (auto error = parse_ipv4_in_ipv6(input, p - length, address, piece))
        return error;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= n)
        return kFail;
    } else if (p < n) {
      return kFail;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return kFail;
  }
  return std::nullopt;
}

// Writes the address in brackets, each piece in lowercase hex without leading zeros and the
// first longest run of two or more zero pieces as "::".
void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  std::optional<size_t> skip;
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      skip = i;
    }
    i = j;
  }
  out += '[';
  for (size_t i = 0; i < 8; ++i) {
    if (skip && i == *skip) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    char digits[4];
    int len = 0;
    unsigned v = address[i];
    do {
      digits[len++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    while (len > 0)
      out += digits[--len];
    if (i != 7)
      out += ':';
  }
  out += ']';
}

std::optional<ParseError> parse_ipv6(std::string_view input, std::string& out) {
  Ipv6Address address{};
  if (auto error = parse_ipv6_pieces(input, address))
    return error;
  serialize_ipv6(address, out);
  return std::nullopt;
}

// The host is neither decoded nor lowercased; only control and non-ASCII bytes are escaped. Empty
// input succeeds and adds nothing.
std::optional<ParseError> parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
      return ParseError::InvalidDomainCharacter;
  }
  append_encoded(out, input, kC0ControlSet);
  return std::nullopt;
}

// The URL Standard's UTS #46 converter of the host's ICU, opened once. It is immutable once
// opened and safe to share between threads.
class Uts46 {
public:
  using Open = UIDNA*(uint32_t options, UErrorCode* status);
  using Close = void(UIDNA* idna);
  using ToAscii = int32_t(const UIDNA* idna, const char* name, int32_t length, char* dest,
                          int32_t capacity, UIDNAInfo* info, UErrorCode* status);

  static const Uts46* get() {
    static const Uts46 converter;
    return converter.idna_ ? &converter : nullptr;
  }
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;
  ~Uts46() {
    if (idna_)
      close_(idna_);
  }

  int32_t to_ascii(std::string_view name, char* dest, int32_t capacity, UIDNAInfo& info,
                   UErrorCode& status) const {
    return to_ascii_(idna_, name.data(), static_cast<int32_t>(name.size()), dest, capacity, &info,
                     &status);
  }

private:
  Uts46() {
    const Icu* icu = Icu::get();
    if (icu == nullptr)
      return;
    auto* open = icu->function<Open>("uidna_openUTS46");
    close_ = icu->function<Close>("uidna_close");
    to_ascii_ = icu->function<ToAscii>("uidna_nameToASCII_UTF8");
    if (open == nullptr || close_ == nullptr || to_ascii_ == nullptr)
      return;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                           UIDNA_NONTRANSITIONAL_TO_UNICODE,
                       &status);
    if (U_SUCCESS(status))
      idna_ = idna;
    else if (idna)
      close_(idna);
  }

  UIDNA* idna_ = nullptr;
  Close* close_ = nullptr;
  ToAscii* to_ascii_ = nullptr;
};

// An ASCII domain is only lowercased: UTS #46 maps ASCII to itself, and "xn--" labels in ASCII
// input are taken as written without decoding their Punycode.
bool needs_idna(std::string_view domain) noexcept {
  // ORing the bytes together leaves the top bit set if at least one of them is not ASCII.
  unsigned char any = 0;
  for (char c : domain)
    any |= static_cast<unsigned char>(c);
  return (any & 0x80) != 0;
}

} // namespace

std::optional<ParseError> domain_to_ascii(std::string_view domain, std::string& out) {
  const size_t start = out.size();
  if (!needs_idna(domain)) {
    // The common case in one pass: lowercase, and check for forbidden code points on the way.
    if (domain.empty())
      return ParseError::IdnaError;
    out.resize(start + domain.size());
    char* dst = out.data() + start;
    unsigned forbidden = 0;
    for (size_t i = 0; i < domain.size(); ++i) {
      uint16_t entry = kAsciiDomain[static_cast<unsigned char>(domain[i])];
      forbidden |= entry;
      dst[i] = static_cast<char>(entry & 0xFF);
    }
    return (forbidden & 0x100) != 0 ? std::optional(ParseError::InvalidDomainCharacter)
                                    : std::nullopt;
  }
  // Room for the conversion's usual result, so that it runs once, appending straight to the
  // output; mappings that expand a lot (one code point to a whole phrase) need a second run.
  constexpr size_t kMaxInput = (INT32_MAX - 64) / 4;
  const Uts46* idna = Uts46::get();
  if (idna == nullptr || domain.size() > kMaxInput)
    return ParseError::IdnaError;
  // The URL Standard turns off the hyphen rules and the DNS length limits of UTS #46, and an
  // empty label is allowed, so those reports do not make the domain invalid.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  int32_t capacity = static_cast<int32_t>(domain.size() * 4 + 64);
  for (int attempt = 0;; ++attempt) {
    out.resize(start + static_cast<size_t>(capacity));
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = idna->to_ascii(domain, out.data() + start, capacity, info, status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > capacity) {
      capacity = length;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length < 0 || length > capacity) {
      out.resize(start);
      return ParseError::IdnaError;
    }
    out.resize(start + static_cast<size_t>(length));
    break;
  }
  if (out.size() == start)
    return ParseError::IdnaError;
  for (size_t i = start; i < out.size(); ++i) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(out[i])))
      return ParseError::InvalidDomainCharacter;
  }
  return std::nullopt;
}

std::optional<ParseError> parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2)
      return ParseError::InvalidIpv6Address;
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (!special)
    return parse_opaque_host(input, out);

  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  std::string repaired;
  if (!decoded.empty() && !text::is_utf8(domain)) {
    text::append_utf8_decoded(repaired, domain);
    domain = repaired;
  }
  const size_t start = out.size();
  if (auto error = domain_to_ascii(domain, out))
    return error;
  std::string_view ascii(out.data() + start, out.size() - start);
  if (!ends_in_a_number(ascii))
    return std::nullopt;
  std::string copy(ascii);
  out.resize(start);
  return parse_ipv4(copy, out);
}

} // namespace corvane::url::detail
