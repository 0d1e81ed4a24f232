#pragma once
// Text helpers of the URL library for code outside it. They need neither ICU nor the parser, so
// a small program (the launcher) can link them alone.
#include <string>
#include <string_view>

namespace corvane::url {

// `bytes` read as UTF-8 the Encoding Standard's way: each ill-formed part becomes one U+FFFD.
std::string utf8_decode(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes) noexcept;

// Percent-decodes every %XX; a "%" without two hex digits after it stays. NUL bytes are kept.
std::string percent_decode(std::string_view text);

} // namespace corvane::url
