#pragma once
// The URL Standard's host parser: domains through UTS #46, IPv4 in all its number forms, IPv6
// and the opaque hosts of non-special schemes.
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace corvane::url::detail {

// Parses `input` (already free of tabs and newlines) and appends the serialised host to `out`.
// `special` selects domain parsing; otherwise the host is opaque. On failure `out` may hold a
// partial host, which the caller discards.
std::optional<ParseError> parse_host(std::string_view input, bool special, std::string& out);

// Domain to ASCII for a domain that is already percent-decoded and valid UTF-8, appending the
// result to `out`. Exposed for the conformance tests of the IDNA configuration.
std::optional<ParseError> domain_to_ascii(std::string_view domain, std::string& out);

} // namespace corvane::url::detail
