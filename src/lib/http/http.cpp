#include "http/http.hpp"

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "common/handle.hpp"
#include "http/proxy.hpp"

namespace corvane::http {
namespace {

using Easy = unique_handle<CURL, curl_easy_cleanup>;
using Slist = unique_handle<curl_slist, curl_slist_free_all>;
using CurlUrl = unique_handle<CURLU, curl_url_cleanup>;
using CurlText = unique_handle<char, curl_free>;

// A large receive buffer: on a plain connection one read takes up to this much from the
// socket, so a fast download costs few system calls (a 32 MiB body took 39 reads instead of
// about 2100 with curl's 16 KiB default). Over TLS each read yields one TLS record, and curl
// hands the body to the callbacks in pieces of at most 16 KiB either way.
constexpr long kReceiveBuffer = 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_redirect_status(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Maps the pages of a large reserved body on another thread while the transfer fills it, so the
// receiving thread does not stop at every new page. Prefaulting writes no data, so it may run
// beside the writes. It stays a bounded distance ahead of the bytes received: an announced
// length is only a claim, and a server that announces far more than it sends must not make
// the client commit that much memory.
class Prefault {
public:
  Prefault() = default;
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;
  ~Prefault() { stop(); }

  void start(char* data, size_t size) {
    stop();
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (base + page - 1) & ~(page - 1);
    const uintptr_t end = (base + size) & ~(page - 1);
    if (end <= begin)
      return;
    {
      std::lock_guard lock(mutex_);
      done_ = false;
      received_ = 0;
    }
    next_notice_ = kStep;
    try {
      thread_ = std::thread([this, base, begin, end] { run(base, begin, end); });
    } catch (const std::exception&) {
      // Without the thread the pages are simply mapped as they are written.
    }
  }

  // Called by the receiving thread with the body size after each piece.
  void advance(size_t received) {
    if (!thread_.joinable() || received < next_notice_)
      return;
    next_notice_ = received + kStep;
    {
      std::lock_guard lock(mutex_);
      received_ = received;
    }
    wake_.notify_one();
  }

  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
      thread_.join();
  }

private:
  static constexpr uintptr_t kStep = 4u << 20;
  static constexpr uintptr_t kAhead = 64u << 20;

  void run(uintptr_t base, uintptr_t begin, uintptr_t end) {
    for (uintptr_t at = begin; at < end; at += kStep) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return done_ || at < base + received_ + kAhead; });
        if (done_)
          return;
      }
      if (madvise(reinterpret_cast<void*>(at), std::min(kStep, end - at), MADV_POPULATE_WRITE) != 0)
        return;
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = true;
  size_t received_ = 0;
  size_t next_notice_ = 0; // touched by the receiving thread only
};

// Below this size the mapping cost is too small to be worth a thread.
constexpr uint64_t kPrefaultMinimum = 16u << 20;

// The state of one request, shared with curl's callbacks through a pointer. The callbacks
// never throw: anything that goes wrong in them is kept here and aborts the transfer.
struct Transfer {
  CURL* easy = nullptr;
  const PieceFn* on_piece = nullptr;
  bool keep_body = true;
  bool follow = false;
  bool skip_error_bodies = false;
  bool skipped_for_status = false;

  // Of the response being received.
  Headers headers;
  bool headers_done = false;
  bool discard_body = false;
  long status = 0;
  std::optional<uint64_t> content_length;
  std::string body;
  std::optional<std::string> failure;
  Prefault prefault;

  void start_hop() {
    prefault.stop();
    headers.clear();
    headers_done = false;
    discard_body = false;
    status = 0;
    content_length.reset();
    body.clear();
    failure.reset();
    skipped_for_status = false;
  }

  bool has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
  }

  void end_of_headers() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers (100 Continue, 103 Early Hints) are followed by the real one.
    if (code >= 100 && code < 200)
      return;
    headers_done = true;
    status = code;
    // A redirect is followed only with a target; one without is an error status like any other.
    const bool redirect = follow && is_redirect_status(code) && has_header("Location");
    if (skip_error_bodies && (code < 200 || code > 299) && !redirect) {
      skipped_for_status = true;
      return;
    }
    for (const auto& [name, value] : headers)
      if (iequals(name, "Content-Length"))
        content_length = parse_content_length(value);
    discard_body = redirect;
    if (!discard_body && keep_body && content_length) {
      // A server may announce more than it sends or than fits; the reservation is only an
      // optimisation, so a failed one leaves the buffer to grow as pieces arrive.
      try {
        body.reserve(static_cast<size_t>(std::min<uint64_t>(*content_length, body.max_size())));
        if (*content_length >= kPrefaultMinimum && body.capacity() >= *content_length)
          prefault.start(body.data(), static_cast<size_t>(*content_length));
      } catch (const std::exception&) {
      }
    }
  }

  size_t on_header(std::string_view line) noexcept {
    // Lines after the final response's headers are chunked-encoding trailers, which mean
    // nothing here and must not count as a second set of headers.
    if (headers_done)
      return line.size();
    try {
      if (line.substr(0, 5) == "HTTP/") {
        headers.clear();
        headers_done = false;
        return line.size();
      }
      std::string_view content = trim(line);
      if (content.empty()) {
        end_of_headers();
        // Returning a short count ends the transfer; `get` knows why and answers with the status.
        return skipped_for_status ? 0 : line.size();
      }
      if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
        // An obsolete folded line continues the previous header's value.
        headers.back().second.append(" ").append(content);
        return line.size();
      }
      size_t colon = content.find(':');
      if (colon == std::string_view::npos)
        return line.size();
      headers.emplace_back(std::string(content.substr(0, colon)),
                           std::string(trim(content.substr(colon + 1))));
      return line.size();
    } catch (const std::exception&) {
      failure = "out of memory while reading the response headers";
      return 0;
    }
  }

  size_t on_body(std::string_view piece) noexcept {
    if (discard_body)
      return piece.size();
    try {
      if (on_piece && *on_piece)
        (*on_piece)(piece, content_length);
    } catch (const std::exception& e) {
      failure = std::string("the body handler failed: ") + e.what();
      return CURL_WRITEFUNC_ERROR;
    } catch (...) {
      failure = "the body handler failed";
      return CURL_WRITEFUNC_ERROR;
    }
    if (keep_body) {
      try {
        body.append(piece);
        prefault.advance(body.size());
      } catch (const std::exception&) {
        failure = "out of memory while receiving the response body";
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return piece.size();
  }
};

size_t header_callback(char* data, size_t size, size_t count, void* user) noexcept {
  return static_cast<Transfer*>(user)->on_header(std::string_view(data, size * count));
}

size_t write_callback(char* data, size_t size, size_t count, void* user) noexcept {
  return static_cast<Transfer*>(user)->on_body(std::string_view(data, size * count));
}

// Checks that an address is one the client may fetch: it parses, and its scheme is http or https.
std::optional<std::string> refuse_address(const std::string& url, bool https_only) {
  CurlUrl handle(curl_url());
  if (!handle)
    return std::string("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return std::string(curl_url_strerror(rc));
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
    return std::string("the address has no scheme");
  CurlText scheme(raw);
  std::string_view s(scheme.get());
  if (s == "https" || (s == "http" && !https_only))
    return std::nullopt;
  return "the scheme " + std::string(s) + " is not allowed";
}

// The scheme of every address is checked before curl sees it, so curl's "unsupported protocol"
// only comes from the answer (one that is not HTTP at all) and is a failure of the request.
bool is_setup_failure(CURLcode code) noexcept {
  switch (code) {
  case CURLE_URL_MALFORMAT:
  case CURLE_NOT_BUILT_IN:
  case CURLE_FAILED_INIT:
  case CURLE_BAD_FUNCTION_ARGUMENT:
  case CURLE_UNKNOWN_OPTION:
    return true;
  default:
    return false;
  }
}

std::once_flag g_global_once;

// Each address (a redirect target too) takes the proxy that the web engine would take for it.
// When GIO decides, its answer replaces curl's own reading of the proxy variables, exceptions
// included.
void use_system_proxy(CURL* e, const std::string& url) {
  std::optional<std::string> proxy = system_proxy_for(url);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_NOPROXY, proxy ? "" : nullptr);
}

} // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name))
      return std::string_view(v);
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

void ensure_certificate_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 0);
    setenv("SSL_CERT_DIR", "/etc/ssl/certs", 0);
  });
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
  ensure_certificate_environment();
  std::call_once(g_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  using Kind = HttpError::Kind;
  if (auto refused = refuse_address(request.url, request.https_only))
    return HttpError{Kind::Builder, request.url, *refused};

  Easy easy(curl_easy_init());
  if (!easy)
    return HttpError{Kind::Builder, request.url, "the HTTP client could not be created"};
  Slist header_list;
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next)
      return HttpError{Kind::Builder, request.url, "out of memory"};
    if (!header_list)
      header_list.reset(next);
  }

  Transfer t;
  t.easy = easy.get();
  t.on_piece = &on_piece;
  t.keep_body = keep_body;
  t.follow = request.max_redirects > 0;
  t.skip_error_bodies = request.skip_error_bodies;
  char errbuf[CURL_ERROR_SIZE];

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Debian's curl does not read these variables itself.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<int64_t>(1, request.stall_timeout.count())));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);

  std::string current = request.url;
  for (int hop = 0;; ++hop) {
    t.start_hop();
    errbuf[0] = '\0';
    curl_easy_setopt(e, CURLOPT_URL, current.c_str());
    use_system_proxy(e, current);
    CURLcode code = curl_easy_perform(e);
    t.prefault.stop();
    if (code != CURLE_OK && !t.skipped_for_status) {
      std::string message =
          t.failure ? *t.failure : (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code));
      Kind kind = t.headers_done ? Kind::Body : Kind::Send;
      if (is_setup_failure(code) && !t.headers_done)
        kind = hop == 0 ? Kind::Builder : Kind::Redirect;
      HttpError error{kind, current, std::move(message)};
      if (kind == Kind::Body)
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &error.status);
      return error;
    }
    if (!t.headers_done) {
      long code_seen = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code_seen);
      t.status = code_seen;
    }
    if (t.discard_body) {
      char* target = nullptr;
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target);
      if (!target)
        return HttpError{Kind::Redirect, current, "the redirect target is not a valid address"};
      std::string next(target);
      if (hop >= request.max_redirects)
        return HttpError{Kind::Redirect, next,
                         "too many redirects (at most " + std::to_string(request.max_redirects) +
                             ")"};
      if (auto refused = refuse_address(next, request.https_only))
        return HttpError{Kind::Redirect, next, *refused};
      current = std::move(next);
      continue;
    }
    Response response;
    response.status = t.status;
    response.url = std::move(current);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    response.content_length = t.content_length;
    return response;
  }
}

std::string_view reason_phrase(long status) noexcept {
  switch (status) {
  case 100:
    return "Continue";
  case 101:
    return "Switching Protocols";
  case 102:
    return "Processing";
  case 103:
    return "Early Hints";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 203:
    return "Non-Authoritative Information";
  case 204:
    return "No Content";
  case 205:
    return "Reset Content";
  case 206:
    return "Partial Content";
  case 207:
    return "Multi-Status";
  case 208:
    return "Already Reported";
  case 226:
    return "IM Used";
  case 300:
    return "Multiple Choices";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 305:
    return "Use Proxy";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 402:
    return "Payment Required";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 407:
    return "Proxy Authentication Required";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 411:
    return "Length Required";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Range Not Satisfiable";
  case 417:
    return "Expectation Failed";
  case 418:
    return "I'm a teapot";
  case 421:
    return "Misdirected Request";
  case 422:
    return "Unprocessable Entity";
  case 423:
    return "Locked";
  case 424:
    return "Failed Dependency";
  case 425:
    return "Too Early";
  case 426:
    return "Upgrade Required";
  case 428:
    return "Precondition Required";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 451:
    return "Unavailable For Legal Reasons";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  case 505:
    return "HTTP Version Not Supported";
  case 506:
    return "Variant Also Negotiates";
  case 507:
    return "Insufficient Storage";
  case 508:
    return "Loop Detected";
  case 510:
    return "Not Extended";
  case 511:
    return "Network Authentication Required";
  default:
    return "<unknown status code>";
  }
}

} // namespace corvane::http
