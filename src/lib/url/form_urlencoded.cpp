// application/x-www-form-urlencoded, as the URL Standard reads and writes query strings.
#include "text/text.hpp"
#include "url/encoding.hpp"
#include "url/url.hpp"

namespace corvane::url {
namespace {

bool is_form_safe(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

// "+" means space, then percent-decoding, then UTF-8 with U+FFFD for what does not decode.
std::string decode_component(std::string_view text) {
  std::string bytes;
  // Each output byte uses up at least one input byte, so this reservation is enough for the whole
  // loop.
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && detail::hex_value(text[i + 1]) >= 0 &&
               detail::hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A; an escape cut short, as in "%4", falls to the
      // last branch and keeps its "%".
      bytes +=
          static_cast<char>(detail::hex_value(text[i + 1]) * 16 + detail::hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked once all escapes are undone, since one character can span several of them, as "%C3%A9"
  // does.
  if (text::is_utf8(bytes))
    return bytes;
  std::string text_out;
  text::append_utf8_decoded(text_out, bytes);
  return text_out;
}

} // namespace

Pairs parse_form_urlencoded(std::string_view query) {
  Pairs pairs;
  size_t start = 0;
  // The last piece sets `amp` to the size and `start` one past it, which ends the loop; empty
  // pieces, as in "a&&b", add no pair.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos)
      amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      // The first "=" splits, so "a=b=c" gives "a" and "b=c", and a piece without one gets an
      // empty value.
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode_component(name), decode_component(value));
    }
    start = amp + 1;
  }
  return pairs;
}

void append_form_urlencoded(std::string& out, std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_form_safe(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      const char escaped[3] = {'%', detail::kUpperHex[c >> 4], detail::kUpperHex[c & 15]};
      out.append(escaped, 3);
    }
  }
}

std::string serialize_form_urlencoded(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so a non-empty `out` means that a pair came before.
    if (!out.empty())
      out += '&';
    append_form_urlencoded(out, name);
    out += '=';
    append_form_urlencoded(out, value);
  }
  return out;
}

} // namespace corvane::url
