#include "text/text.hpp"

namespace corvane::text {
namespace {

// Walks `text` with the Encoding Standard's UTF-8 decoder and calls `valid(begin, end)` for each
// run of well-formed bytes and `invalid()` for each replacement it would emit. Returns early when
// `invalid` returns false.
template <class Valid, class Invalid>
void scan_utf8(std::string_view text, Valid valid, Invalid invalid) {
  size_t run = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0)
        lower = 0xA0;
      if (b == 0xED)
        upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0)
        lower = 0x90;
      if (b == 0xF4)
        upper = 0x8F;
    }
    size_t j = i + 1;
    size_t seen = 0;
    while (seen < needed && j < n) {
      auto c = static_cast<unsigned char>(text[j]);
      if (c < lower || c > upper)
        break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    if (needed != 0 && seen == needed) {
      i = j;
      continue;
    }
    // The lead byte and the continuation bytes accepted so far form one maximal invalid subpart;
    // the byte that broke the sequence is looked at again as a lead byte.
    valid(run, i);
    if (!invalid())
      return;
    i = needed == 0 ? i + 1 : j;
    run = i;
  }
  valid(run, n);
}

} // namespace

bool is_utf8(std::string_view bytes) noexcept {
  bool ok = true;
  scan_utf8(
      bytes, [](size_t, size_t) {},
      [&ok] {
        ok = false;
        return false;
      });
  return ok;
}

void append_utf8_decoded(std::string& out, std::string_view bytes) {
  scan_utf8(
      bytes, [&](size_t begin, size_t end) { out.append(bytes.data() + begin, end - begin); },
      [&out] {
        out += "\xEF\xBF\xBD";
        return true;
      });
}

std::string utf8_decode(std::string_view bytes) {
  if (is_utf8(bytes))
    return std::string(bytes);
  std::string out;
  append_utf8_decoded(out, bytes);
  return out;
}

} // namespace corvane::text
