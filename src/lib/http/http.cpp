#include "http/http.hpp"

#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "http/glib_handles.hpp"
#include "http/prefault.hpp"
#include "http/proxy.hpp"
#include "url/url.hpp"

namespace corvane::http {
namespace {

// The body is read in pieces of up to this size. A plain connection fills a read with what
// the socket holds, so a fast download costs few reads; a TLS one yields a record (at most
// 16 KiB) per read.
constexpr size_t kReadSize = 256 * 1024;

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool is_redirect_status(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [n, v] : headers)
    if (iequals(n, name))
      found = &v;
  return found;
}

// The request runs on a main context of its own, the calling thread's default while it lasts:
// a session belongs to the context it was made under, and nothing of it may land on the main
// thread's context, which another thread runs.
class PrivateContext {
public:
  PrivateContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

private:
  GMainContext* context_;
};

// Hands what a request freed back to the system when it ends. GIO's TLS module runs each
// handshake on a thread of GLib's worker pool, and the allocator keeps the memory a thread
// freed in that thread's own arena, out of reach of the others: run after run, a long-running
// program's resident memory grew by several KiB per request though nothing was held.
struct TrimWhenDone {
  TrimWhenDone() = default;
  TrimWhenDone(const TrimWhenDone&) = delete;
  TrimWhenDone& operator=(const TrimWhenDone&) = delete;
  ~TrimWhenDone() {
#if !defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer the allocator is the sanitizer's: the C library's arenas hold
    // nothing to give back, and walking them there crashed now and then.
    malloc_trim(0);
#endif
  }
};

// The certificates of the file that SSL_CERT_FILE names, when it names one. It is read for
// each request, as a TLS tool reads it at each start.
struct Trust {
  object_ptr<GTlsDatabase> database;
  std::optional<std::string> failure; // the file cannot be read: https requests fail with this
};

Trust trust_from_environment() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (!file || !*file)
    return {};
  error_ptr error;
  GTlsDatabase* database = g_tls_file_database_new(file, error.out());
  if (!database) {
    g_debug("the certificates of SSL_CERT_FILE cannot be read: %s", error->message);
    return {{}, "error setting certificate file: " + std::string(file)};
  }
  return {object_ptr<GTlsDatabase>(database), std::nullopt};
}

object_ptr<SoupSession> new_session(const Request& request, const Trust& trust) {
  const auto stall =
      static_cast<guint>(std::clamp<int64_t>(request.stall_timeout.count(), 1, G_MAXUINT));
  // The timeout bounds every wait for the socket (connecting, the handshake, each read), not
  // the whole transfer.
  object_ptr<SoupSession> session(soup_session_new_with_options("timeout", stall, nullptr));
  // Bodies arrive as the server sends them: no Accept-Encoding is offered.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  if (trust.database)
    soup_session_set_tls_database(session.get(), trust.database.get());
  if (auto resolver = session_proxy_resolver())
    soup_session_set_proxy_resolver(session.get(), resolver.get());
  return session;
}

// Checks that an address is one the client may fetch: it parses, and its scheme is http or
// https (https only, when asked).
Result<uri_ptr> checked_address(std::string_view address, bool https_only) {
  auto parsed = url::Url::parse(address);
  if (!parsed)
    return std::move(parsed).error();
  std::string scheme(parsed->scheme());
  if (scheme != "https" && (scheme != "http" || https_only))
    return fail("the scheme " + scheme + " is not allowed");
  error_ptr error;
  GUri* uri =
      g_uri_parse(parsed->href().c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error.out());
  if (!uri)
    return fail(error->message);
  return uri_ptr(uri);
}

std::string host_of(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  return host ? host : "";
}

int port_of(GUri* uri) {
  int port = g_uri_get_port(uri);
  if (port > 0)
    return port;
  return g_strcmp0(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
}

std::string stall_message(std::chrono::seconds stall) {
  return "Operation too slow. Less than 1 bytes/sec transferred the last " +
         std::to_string(std::max<int64_t>(1, stall.count())) + " seconds";
}

// The texts of the usual failures read as they always have, whatever language the host
// speaks; anything else keeps the description GIO or libsoup gives.
std::string certificate_problem(GTlsCertificateFlags flags, const std::string& host) {
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
    return "SSL certificate problem: unable to get local issuer certificate";
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
  if (flags & G_TLS_CERTIFICATE_EXPIRED)
    return "SSL certificate problem: certificate has expired";
  if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED)
    return "SSL certificate problem: certificate is not yet valid";
  if (flags & G_TLS_CERTIFICATE_REVOKED)
    return "SSL certificate problem: certificate revoked";
  if (flags & G_TLS_CERTIFICATE_INSECURE)
    return "SSL certificate problem: the certificate uses an insecure algorithm";
  return "SSL certificate problem: the certificate could not be verified";
}

// A name that cannot be resolved is the proxy's when the address goes through one.
std::string unresolved_host(SoupSession* session, GUri* uri) {
  GProxyResolver* resolver = soup_session_get_proxy_resolver(session);
  if (!resolver)
    resolver = g_proxy_resolver_get_default();
  g_autofree gchar* address = g_uri_to_string(uri);
  strv_ptr proxies(resolver ? g_proxy_resolver_lookup(resolver, address, nullptr, nullptr)
                            : nullptr);
  if (proxies && proxies.get()[0] && g_strcmp0(proxies.get()[0], "direct://") != 0) {
    if (uri_ptr proxy(g_uri_parse(proxies.get()[0], G_URI_FLAGS_NONE, nullptr)); proxy)
      return "Could not resolve proxy: " + host_of(proxy.get());
  }
  return "Could not resolve host: " + host_of(uri);
}

std::string send_failure(const GError* error, SoupSession* session, GUri* uri,
                         GTlsCertificateFlags certificate_errors, std::chrono::seconds stall) {
  if (certificate_errors)
    return certificate_problem(certificate_errors, host_of(uri));
  if (error->domain == G_RESOLVER_ERROR)
    return unresolved_host(session, uri);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED))
    return "Failed to connect to " + host_of(uri) + " port " + std::to_string(port_of(uri)) +
           ": Connection refused";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return stall_message(stall);
  return error->message;
}

std::string body_failure(const GError* error, std::optional<uint64_t> length, uint64_t received,
                         std::chrono::seconds stall) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return stall_message(stall);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) {
    if (length && *length > received)
      return "transfer closed with " + std::to_string(*length - received) +
             " bytes remaining to read";
    return "transfer closed with outstanding read data remaining";
  }
  return error->message;
}

gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors,
                               gpointer seen) noexcept {
  *static_cast<GTlsCertificateFlags*>(seen) =
      static_cast<GTlsCertificateFlags>(*static_cast<GTlsCertificateFlags*>(seen) | errors);
  return FALSE;
}

struct HeaderCopy {
  Headers headers;
  bool failed = false;
};

void copy_header(const char* name, const char* value, gpointer data) noexcept {
  auto* copy = static_cast<HeaderCopy*>(data);
  try {
    copy->headers.emplace_back(name, value);
  } catch (const std::exception&) {
    copy->failed = true;
  }
}

void set_request_headers(SoupMessage* message, const Headers& headers) {
  SoupMessageHeaders* out = soup_message_get_request_headers(message);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(out, name.c_str(), value.c_str());
  if (!find_header(headers, "Accept"))
    soup_message_headers_append(out, "Accept", "*/*");
}

// One GET sent and answered: the reply's status and headers, and its body still to be read
// from the stream. The stream is released before the message that it reads.
struct Exchange {
  std::string url; // the address that gave the reply
  object_ptr<SoupMessage> message;
  object_ptr<GInputStream> stream;
  long status = 0;
  Headers headers;
};

// Ends a response whose body is not wanted. Closing the stream would read the rest of the
// body, which a server may make large or never finish; aborting the session drops the
// connection instead.
void drop_body(SoupSession* session, object_ptr<GInputStream>& stream) {
  soup_session_abort(session);
  stream.reset();
}

// One request's own main context, certificate trust and session, made in that order and
// undone in reverse.
class Session {
public:
  explicit Session(const Request& request)
      : request_(request), session_(new_session(request, trust_)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SoupSession* get() const noexcept { return session_.get(); }

  // Sends one GET to `uri` (the address `url`) and waits for the status and headers of the
  // reply; its body is left unread in the exchange's stream.
  Result<Exchange, HttpError> send(GUri* uri, std::string url) const {
    using Kind = HttpError::Kind;
    if (trust_.failure && g_strcmp0(g_uri_get_scheme(uri), "https") == 0)
      return HttpError{Kind::Send, std::move(url), *trust_.failure};
    Exchange exchange;
    exchange.url = std::move(url);
    exchange.message.reset(soup_message_new_from_uri(SOUP_METHOD_GET, uri));
    SoupMessage* message = exchange.message.get();
    // Redirects are followed by the caller, each target checked before anything is sent to it.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    set_request_headers(message, request_.headers);
    GTlsCertificateFlags certificate_errors{};
    const gulong watch = g_signal_connect(message, "accept-certificate",
                                          G_CALLBACK(on_accept_certificate), &certificate_errors);
    error_ptr error;
    exchange.stream.reset(soup_session_send(session_.get(), message, nullptr, error.out()));
    // The message outlives this frame, which holds what the handler writes to.
    g_signal_handler_disconnect(message, watch);
    if (!exchange.stream)
      return HttpError{Kind::Send, std::move(exchange.url),
                       send_failure(error.get(), session_.get(), uri, certificate_errors,
                                    request_.stall_timeout)};
    exchange.status = soup_message_get_status(message);
    HeaderCopy copy;
    soup_message_headers_foreach(soup_message_get_response_headers(message), copy_header, &copy);
    if (copy.failed)
      return HttpError{Kind::Body, std::move(exchange.url),
                       "out of memory while reading the response headers", exchange.status};
    exchange.headers = std::move(copy.headers);
    return exchange;
  }

private:
  const Request& request_;
  PrivateContext context_;
  Trust trust_ = trust_from_environment();
  object_ptr<SoupSession> session_;
};

// Sends the request to `uri` and, when it asks for that, follows redirects up to its limit;
// returns the exchange that is not followed further.
Result<Exchange, HttpError> follow_redirects(const Session& session, const Request& request,
                                             uri_ptr uri) {
  using Kind = HttpError::Kind;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    auto exchange = session.send(uri.get(), url);
    if (!exchange || request.max_redirects <= 0 || !is_redirect_status(exchange->status))
      return exchange;
    // A redirect is followed only with a target; one without is an error status like any other.
    const std::string* location = find_header(exchange->headers, "Location");
    if (!location)
      return exchange;
    drop_body(session.get(), exchange->stream);
    auto target = url::Url::parse(*location, url);
    if (!target)
      return HttpError{Kind::Redirect, url, "the redirect target is not a valid address"};
    std::string next = target->href();
    if (hop >= request.max_redirects)
      return HttpError{Kind::Redirect, next,
                       "too many redirects (at most " + std::to_string(request.max_redirects) +
                           ")"};
    auto checked = checked_address(next, request.https_only);
    if (!checked)
      return HttpError{Kind::Redirect, next, checked.error().message};
    url = std::move(next);
    uri = std::move(checked).value();
  }
}

// Reserves room for the announced length of a kept body. A server may announce more than it
// sends or than fits; the reservation is only an optimisation, so a failed one leaves the
// buffer to grow as pieces arrive.
void reserve_body(std::string& body, std::optional<uint64_t> announced, Prefault& prefault) {
  if (!announced)
    return;
  try {
    const uint64_t length = *announced;
    body.reserve(static_cast<size_t>(std::min<uint64_t>(length, body.max_size())));
    if (length >= Prefault::kMinimum && body.capacity() >= length)
      prefault.start(body.data(), static_cast<size_t>(length));
  } catch (const std::exception&) {
  }
}

// Reads the body from `stream` to its end: each piece to `on_piece`, and into the response's
// body when it is kept.
Result<void, HttpError> read_body(GInputStream* stream, const Request& request,
                                  const PieceFn& on_piece, bool keep_body, Response& response) {
  Prefault prefault;
  std::string& body = response.body;
  if (keep_body)
    reserve_body(body, response.content_length, prefault);
  auto body_error = [&](std::string message) {
    prefault.stop();
    return HttpError{HttpError::Kind::Body, response.url, std::move(message), response.status};
  };
  std::vector<char> buffer;
  try {
    buffer.resize(kReadSize);
  } catch (const std::exception&) {
    return body_error("out of memory while receiving the response body");
  }
  error_ptr error;
  uint64_t received = 0;
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, error.out());
    if (n < 0)
      return body_error(
          body_failure(error.get(), response.content_length, received, request.stall_timeout));
    if (n == 0)
      break;
    const std::string_view piece(buffer.data(), static_cast<size_t>(n));
    received += piece.size();
    try {
      if (on_piece)
        on_piece(piece, response.content_length);
    } catch (const std::exception& e) {
      return body_error(std::string("the body handler failed: ") + e.what());
    } catch (...) {
      return body_error("the body handler failed");
    }
    if (keep_body) {
      try {
        body.append(piece);
        prefault.advance(body.size());
      } catch (const std::exception&) {
        return body_error("out of memory while receiving the response body");
      }
    }
  }
  prefault.stop();
  g_input_stream_close(stream, nullptr, nullptr);
  return {};
}

// The standard reason phrases of the status codes a client may meet.
struct ReasonPhrase {
  long status;
  std::string_view text;
};

constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

} // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  if (const std::string* value = find_header(headers, name))
    return std::string_view(*value);
  return std::nullopt;
}

std::string describe(const HttpError& error) {
  std::string_view what;
  switch (error.kind) {
  case HttpError::Kind::Builder:
    what = "builder error";
    break;
  case HttpError::Kind::Send:
    what = "error sending request";
    break;
  case HttpError::Kind::Redirect:
    what = "error following redirect";
    break;
  case HttpError::Kind::Body:
    what = "error reading response body";
    break;
  }
  std::string out(what);
  if (!error.url.empty())
    out += " for url (" + error.url + ")";
  if (!error.message.empty())
    out += ": " + error.message;
  return out;
}

std::optional<uint64_t> parse_content_length(std::string_view value) noexcept {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b < 0x7F)))
      return std::nullopt;
  }
  if (!value.empty() && value.front() == '+')
    value.remove_prefix(1);
  if (value.empty())
    return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9')
      return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10)
      return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Result<Response, HttpError> get(const Request& request, const PieceFn& on_piece, bool keep_body) {
  auto first = checked_address(request.url, request.https_only);
  if (!first)
    return HttpError{HttpError::Kind::Builder, request.url, first.error().message};

  // Declared first, so that it runs after the session and its context are gone.
  const TrimWhenDone trim;
  Session session(request);
  auto exchange = follow_redirects(session, request, std::move(first).value());
  if (!exchange)
    return std::move(exchange).error();

  Response response;
  response.status = exchange->status;
  response.url = std::move(exchange->url);
  response.headers = std::move(exchange->headers);
  if (request.skip_error_bodies && (response.status < 200 || response.status > 299)) {
    drop_body(session.get(), exchange->stream);
    return response;
  }
  if (const std::string* length = find_header(response.headers, "Content-Length"))
    response.content_length = parse_content_length(*length);
  if (auto read = read_body(exchange->stream.get(), request, on_piece, keep_body, response); !read)
    return std::move(read).error();
  return response;
}

std::string_view reason_phrase(long status) noexcept {
  for (const ReasonPhrase& phrase : kReasonPhrases) {
    if (phrase.status == status)
      return phrase.text;
  }
  return "<unknown status code>";
}

} // namespace corvane::http
