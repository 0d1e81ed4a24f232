#pragma once
// Byte-level helpers shared by the parser, the host parser and the form codec: percent-encode
// sets as one lookup table and percent-decoding.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::url::detail {

// Each low bit is one percent-encode set of the URL Standard; the high bits mark the delimiters
// that end components, so that one table lookup per byte serves both scanning and encoding.
enum EncodeSet : uint16_t {
  kC0ControlSet = 1,    // C0 controls and everything above U+007E
  kFragmentSet = 2,     // C0 plus space " < > `
  kQuerySet = 4,        // C0 plus space " # < >
  kSpecialQuerySet = 8, // query plus '
  kPathSet = 16,        // query plus ? ^ ` { }
  kUserinfoSet = 32,    // path plus / : ; = @ [ \ ] |
};
enum Delimiter : uint16_t {
  kSlash = 0x100,
  kBackslash = 0x200,
  kQuestion = 0x400,
  kHash = 0x800,
  kAt = 0x1000,
  kColon = 0x2000,
  kBracket = 0x4000, // '[' or ']'
};

constexpr std::array<uint16_t, 256> make_encode_table() {
  std::array<uint16_t, 256> t{};
  auto add = [&t](uint16_t bits, std::string_view chars) {
    for (char c : chars)
      t[static_cast<unsigned char>(c)] |= bits;
  };
  constexpr uint16_t all =
      kC0ControlSet | kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet;
  for (int i = 0; i < 0x20; ++i)
    t[i] = all;
  for (int i = 0x7F; i < 0x100; ++i)
    t[i] = all;
  add(kFragmentSet, " \"<>`");
  add(kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet, " \"#<>");
  add(kSpecialQuerySet, "'");
  add(kPathSet | kUserinfoSet, "?^`{}");
  add(kUserinfoSet, "/:;=@[\\]|");
  add(kSlash, "/");
  add(kBackslash, "\\");
  add(kQuestion, "?");
  add(kHash, "#");
  add(kAt, "@");
  add(kColon, ":");
  add(kBracket, "[]");
  return t;
}
// Internal linkage on purpose: position-independent code then reaches the table directly.
constexpr std::array<uint16_t, 256> kEncodeTable = make_encode_table();

inline uint16_t char_class(char c) noexcept {
  return kEncodeTable[static_cast<unsigned char>(c)];
}

inline bool in_set(char c, EncodeSet set) noexcept {
  return (char_class(c) & set) != 0;
}

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Appends `text` from `pos` with every byte of `set` written as %XX, up to the first byte of a
// delimiter class in `stop`, and returns that byte's index (or the size). Runs of plain bytes go
// in one append.
inline size_t append_encoded_until(std::string& out, std::string_view text, size_t pos,
                                   uint16_t set, uint16_t stop) {
  const uint16_t mask = set | stop;
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = pos;
  for (;;) {
    const size_t run = i;
    while (i < n && (kEncodeTable[static_cast<unsigned char>(p[i])] & mask) == 0)
      ++i;
    out.append(p + run, i - run);
    if (i == n)
      return i;
    const auto b = static_cast<unsigned char>(p[i]);
    if (kEncodeTable[b] & stop)
      return i;
    const char escaped[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 15]};
    out.append(escaped, 3);
    ++i;
  }
}

inline void append_encoded(std::string& out, std::string_view text, uint16_t set) {
  append_encoded_until(out, text, 0, set, 0);
}

inline int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Percent-decodes into `out`; a "%" without two hex digits after it stays as it is.
inline void append_percent_decoded(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
}

} // namespace corvane::url::detail
