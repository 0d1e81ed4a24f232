#pragma once
// A URL parser after the WHATWG URL Standard, so that every address decision of the program
// agrees with the web engine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace corvane::url {

// The failure kinds of the basic URL parser. `describe` gives the exact user-visible texts.
enum class ParseError {
  RelativeUrlWithoutBase,           // "relative URL without a base"
  RelativeUrlWithCannotBeABaseBase, // "relative URL with a cannot-be-a-base base"
  EmptyHost,                        // "empty host"
  InvalidPort,                      // "invalid port number"
  InvalidIpv4Address,               // "invalid IPv4 address"
  InvalidIpv6Address,               // "invalid IPv6 address"
  InvalidDomainCharacter,           // "invalid domain character"
  IdnaError,                        // "invalid international domain name"
  SetHostOnCannotBeABaseUrl,        // "a cannot-be-a-base URL doesn’t have a host to set"
  Overflow,                         // "URLs more than 4 GB are not supported"
};
std::string_view describe(ParseError kind) noexcept;

// An origin: a (scheme, host, port) tuple, or opaque. Opaque origins are never the same origin
// as anything, themselves included, which is what the program's same-site decisions need.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;              // serialised host
  std::optional<uint16_t> port;  // absent for the scheme's default port
  std::string serialize() const; // "null" when opaque
  bool same_origin(const Origin& other) const noexcept;
};

class Url {
public:
  // Parses `input` against an optional base. The error text is `describe(kind)`.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);
  static std::optional<ParseError> parse_error(std::string_view input, const Url* base = nullptr);

  // The URL Standard's API values.
  const std::string& href() const noexcept { return href_; }
  std::string_view protocol() const; // "https:"
  std::string_view scheme() const;   // "https"
  std::string_view username() const;
  std::string_view password() const;
  std::string host() const;          // hostname plus ":port" when a port is set
  std::string_view hostname() const; // "" when there is no host
  std::string_view port() const;     // "" for none or the default port
  std::string_view pathname() const;
  std::string_view search() const; // "" or "?query"
  std::string_view hash() const;   // "" or "#fragment"

  bool has_host() const noexcept;                   // host is not null (it may be the empty host)
  std::optional<std::string_view> query() const;    // without "?"; nullopt when null
  std::optional<std::string_view> fragment() const; // without "#"; nullopt when null
  std::optional<uint16_t> port_number() const noexcept;
  bool is_special() const noexcept;
  bool has_opaque_path() const noexcept;

  Origin origin() const;
  // The same answer as comparing origin()s, without building them for the common web URLs.
  bool same_origin(const Url& other) const;

  // Adds name=value, form-urlencoded, after an existing query with "&" (an empty query needs no
  // separator), or starts one with "?". The existing query text is kept as it is.
  void append_query_pair(std::string_view name, std::string_view value);

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

private:
  // One buffer holds the serialisation; the components are offsets into it, so parsing allocates
  // the buffer only and copying a URL copies one string.
  //   scheme ":" ["//" [username [":" password] "@"] hostname [":" port]] ["/."] path ["?" query]
  //   ["#" fragment]
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  std::string href_;
  uint32_t scheme_end_ = 0;   // index of ':'
  uint32_t username_end_ = 0; // end of the username; equals host_start_ without credentials
  uint32_t host_start_ = 0;   // start of the hostname (after '@' when there are credentials)
  uint32_t host_end_ = 0;     // end of the hostname
  uint32_t port_ = kNone;     // the port number, or kNone
  uint32_t pathname_start_ =
      0; // start of the path, after the "/." that keeps "//" from reading as a host
  uint32_t search_start_ = kNone; // index of '?', or kNone
  uint32_t hash_start_ = kNone;   // index of '#', or kNone
  bool has_host_ = false;
  bool special_ = false;
  bool opaque_path_ = false;

  uint32_t authority_end() const noexcept;
  uint32_t pathname_end() const noexcept;
  friend class Parser;
};

// application/x-www-form-urlencoded.
using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs parse_form_urlencoded(std::string_view query);
std::string serialize_form_urlencoded(const Pairs& pairs);
void append_form_urlencoded(std::string& out, std::string_view text); // one name or value

} // namespace corvane::url
