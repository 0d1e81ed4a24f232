#pragma once
// UTF-8 as the Encoding Standard reads it. Needs neither ICU nor the URL parser, so a small
// program (the launcher) can link it alone.
#include <string>
#include <string_view>

namespace corvane::text {

// `bytes` read as UTF-8 the Encoding Standard's way: each ill-formed part becomes one U+FFFD.
std::string utf8_decode(std::string_view bytes);

// Appends `bytes` to `out` as utf8_decode() reads them.
void append_utf8_decoded(std::string& out, std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes) noexcept;

} // namespace corvane::text
