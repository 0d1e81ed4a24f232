#pragma once
// A small HTTP client over libsoup, the web engine's own: a session of its own for each request,
// the host's certificate store and proxy settings through GIO, certificate verification on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace corvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  // Sent as given, beside Host and "Accept: */*" when they hold no Accept of their own; no
  // Accept-Encoding, cookies or User-Agent unless given.
  Headers headers;
  int max_redirects = 0; // 0: redirects are not followed
  // A transfer that receives nothing for this long is aborted; there is no limit on the total time.
  std::chrono::seconds stall_timeout{300};
  // Refuses plain http for the address and every redirect target.
  bool https_only = false;
  // A final status outside 200-299 ends the transfer after the headers: its body is neither
  // read nor passed to the piece callback.
  bool skip_error_bodies = false;
};

struct Response {
  long status = 0;
  std::string url;                        // the address that gave the final response
  Headers headers;                        // of the final response
  std::string body;                       // empty when streamed to a callback
  std::optional<uint64_t> content_length; // the announced total, by the strict rule
  std::optional<std::string_view> header(std::string_view name) const; // case-insensitive
};

// What went wrong, in the forms that the sign-in failure details and the updater report.
struct HttpError {
  // Builder: the request could not be set up or its address is refused (not http or https).
  // Send: name resolution, connection, TLS or the transfer before the final status arrived.
  // Redirect: more redirects than allowed, or a redirect target that cannot be followed.
  // Body: the final status and headers arrived, but reading the body failed.
  enum class Kind { Builder, Send, Redirect, Body };
  Kind kind = Kind::Send;
  std::string url;     // the address concerned
  std::string message; // the client's description
  long status = 0;     // Body: the final response's status code
};

// "error sending request for url (ADDRESS): MESSAGE" and the like, for reports that show the
// whole failure in one text.
std::string describe(const HttpError& error);

// Called for every piece of the body before it is kept; the total is the announced length.
using PieceFn = std::function<void(std::string_view piece, std::optional<uint64_t> total)>;

// Performs a GET. With `on_piece`, each piece goes to the callback and also into `body`
// unless `keep_body` is false. A kept body reserves the announced length up front, so a
// download holds one copy and never reallocates.
// Certificates are checked against the host's store, as GIO's TLS module finds it; a
// SSL_CERT_FILE set in the environment replaces that store with the file's certificates (the
// convention of TLS tools, for sites with their own certificate authority). Nothing is set
// for the process. Blocking: the request runs on a main context of its own in the calling
// thread, so any thread but the main one may call it, several at once.
Result<Response, HttpError> get(const Request& request, const PieceFn& on_piece = {},
                                bool keep_body = true);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status) noexcept;

// Strict Content-Length reading: visible ASCII or tabs only, an optional leading "+",
// an unsigned 64-bit decimal number.
std::optional<uint64_t> parse_content_length(std::string_view value) noexcept;

} // namespace corvane::http
