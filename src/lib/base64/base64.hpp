#pragma once
// Standard Base64 (RFC 4648 section 4) with canonical "=" padding and nothing else accepted:
// no whitespace, no URL-safe alphabet, no stray bits in the last symbol. The failure texts reach
// the page and the update state unchanged, so their wording and precedence are part of the
// interface.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvane::base64 {

// Decodes `text`. Failures, in the order they are detected:
//   "Invalid symbol B, offset N."       a byte outside the alphabet, or "=" where no padding fits
//   "Invalid input length: N"           a symbol count that no Base64 text can have
//   "Invalid padding"                   missing or superfluous "=" at the end
//   "Invalid last symbol B, offset N."  the last symbol carries bits that the output cannot hold
Result<std::string> decode(std::string_view text);

// Encodes `bytes` with the standard alphabet and "=" padding.
std::string encode(std::string_view bytes);

} // namespace corvane::base64
