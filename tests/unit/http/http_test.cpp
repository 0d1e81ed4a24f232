/*
 * Drives the HTTP client's get() against local servers and checks answers, streamed pieces,
 * redirects, failure kinds and their texts. Most tests use the fixture, which starts a
 * ReleaseServer with its own certificate authority and names that authority through SSL_CERT_FILE,
 * so certificate checks run for real. A test sets up routes, builds a Request and then looks at
 * either the Response or the HttpError. RawServer stands in where the answer must not be HTTP. The
 * environment is shared by the whole process, and SetUp sets both certificate variables anew
 * before each fixture test.
 */
#include "http/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "http/proxy.hpp"
#include "release_server.hpp"

namespace corvane::http {
namespace {

using testing::LengthMode;
using testing::ReleaseServer;
using testing::Route;

TEST(ContentLength, StrictReading) {
  struct Case {
    const char* value;
    std::optional<uint64_t> expected;
  };
  // The value is an optional plus sign and then decimal digits that must fit in 64 bits:
  // 18446744073709551615 is the largest accepted, and one more gives no value instead of wrapping
  // to 0. The last case is a superscript one in UTF-8, which is no ASCII digit.
  const Case cases[] = {
      {"0", 0},
      {"12345", 12345},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"12\t", std::nullopt},
      {"0x10", std::nullopt},
      {"1\x7f", std::nullopt},
      {"\xC2\xB9", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_content_length(c.value), c.expected) << c.value;
}

TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(204), "No Content");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  // 299 and 999 have no standard phrase, and both get the same fixed text instead of an empty one.
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(reason_phrase(999), "<unknown status code>");
}

// A plain TCP server on loopback that answers every connection with the same bytes, which
// need not be HTTP at all.
class RawServer {
public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    // sin_port stays 0 in the bind below, so the kernel picks a free port; getsockname then reads
    // back which one, and url() uses it.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Listening starts before the constructor returns. A client that connects before the thread
    // reaches accept waits in the queue and isn't refused.
    listen(fd_, 8);
    port_ = ntohs(addr.sin_port);
    // The thread uses this object's members through `this`, so it starts last, when the socket,
    // port and answer are set. The destructor joins it before those members go away.
    thread_ = std::thread([this] {
      for (;;) {
        // accept fails once the destructor has shut the socket down, and that is how the loop
        // ends.
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
          return;
        char buf[4096];
        (void)read(c, buf, sizeof buf);
        (void)write(c, answer_.data(), answer_.size());
        close(c);
      }
    });
  }
  ~RawServer() {
    // On Linux, shutdown wakes a thread blocked in accept, while close alone may leave it there;
    // join would then wait forever.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

private:
  std::string answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class HttpTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test gets a fresh server, so routes and recorded requests don't carry over from the
    // test before.
    auto started = ReleaseServer::start({});
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started).value();
    // The test authority becomes the one trusted source: the directory variable set next points at
    // a path that doesn't exist.
    setenv("SSL_CERT_FILE", server->ca_file().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
  }

  // The base request has no extra headers, follows no redirects and allows 300 seconds of silence.
  // Tests that wait for a stall lower that limit, or they would last five minutes.
  Request request(std::string_view path) {
    return Request{server->url(path), {}, 0, std::chrono::seconds(300)};
  }

  // "/stall" sends a byte of its body and then nothing; "/cut" closes the connection after
  // 1000 of its 100000 bytes.
  void serve_broken_bodies() {
    // Both routes have a body longer than the part that is sent, so the client knows that bytes
    // are missing and has to report a body failure.
    Route stall;
    stall.body = std::string(4096, 'x');
    stall.stall_after = 1;
    server->set_route("/stall", stall);
    Route cut;
    cut.body = std::string(100000, 'y');
    cut.cut_after = 1000;
    server->set_route("/cut", cut);
  }

  std::unique_ptr<ReleaseServer> server;
};

TEST_F(HttpTest, GetsBodyStatusAndHeadersWithTheGivenRequestHeaders) {
  Route route;
  route.body = R"({"version":"1.0.0"})";
  route.headers = {{"X-Release", "yes"}};
  server->set_route("/latest.json", route);
  Request req = request("/latest.json");
  req.headers = {{"Accept", "application/json"}, {"User-Agent", "corvane-updater/1.2.3"}};
  auto r = get(req);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, route.body);
  EXPECT_EQ(r->content_length, route.body.size());
  // The header was set as "X-Release", so finding it in lower case shows that the lookup ignores
  // case.
  EXPECT_EQ(r->header("x-release"), "yes");
  EXPECT_EQ(r->header("missing"), std::nullopt);
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "corvane-updater/1.2.3");
  // Without Accept-Encoding the server isn't asked to compress, so the body arrives in the same
  // bytes that the content length counts.
  EXPECT_EQ(seen[0].header("Accept-Encoding"), std::nullopt);
}

TEST_F(HttpTest, ErrorStatusesAreAnswersNotFailures) {
  Route route;
  route.status = 404;
  route.body = "<html>gone</html>";
  server->set_route("/missing", route);
  auto r = get(request("/missing"));
  // get() succeeds as soon as a full answer arrives. Callers have to look at the status
  // themselves, since ok() says nothing about it.
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, route.body);

  Route empty;
  empty.status = 204;
  server->set_route("/none", empty);
  auto none = get(request("/none"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->status, 204);
  EXPECT_TRUE(none->body.empty());
}

TEST_F(HttpTest, ErrorBodiesCanBeSkipped) {
  Route route;
  route.status = 404;
  route.body = std::string(100000, 'e');
  server->set_route("/missing", route);
  server->set_redirect("/moved", "/missing", 302);
  // A redirect status without a target is an error answer, not a redirect to follow.
  Route nowhere;
  nowhere.status = 302;
  nowhere.body = std::string(50000, 'r');
  server->set_route("/nowhere", nowhere);
  // "/moved" is followed once and ends at 404, while "/nowhere" has no target and stays 302. The
  // two cases cover a skipped body after a redirect and without one.
  const std::pair<const char*, long> cases[] = {{"/moved", 404}, {"/nowhere", 302}};
  for (const auto& [path, status] : cases) {
    Request req = request(path);
    req.max_redirects = 10;
    req.skip_error_bodies = true;
    int pieces = 0;
    // The counter shows that skipped bytes don't reach the callback either; an empty r->body alone
    // wouldn't prove that.
    auto r = get(req, [&](std::string_view, std::optional<uint64_t>) { ++pieces; });
    ASSERT_TRUE(r.ok()) << path << ": " << describe(r.error());
    EXPECT_EQ(r->status, status) << path;
    EXPECT_TRUE(r->body.empty()) << path;
    EXPECT_EQ(pieces, 0) << path;
  }
}

TEST_F(HttpTest, HttpsOnlyRefusesPlainHttpAnywhere) {
  server->set_redirect("/downgrade", "http://localhost:1/latest.json", 302);
  Request req = request("/downgrade");
  req.max_redirects = 10;
  req.https_only = true;
  auto redirected = get(req);
  ASSERT_FALSE(redirected.ok());
  // Kind Redirect together with the refused target shows that the check stopped the hop itself. An
  // attempt to connect to port 1 would have given a Send failure.
  EXPECT_EQ(redirected.error().kind, HttpError::Kind::Redirect);
  EXPECT_EQ(redirected.error().url, "http://localhost:1/latest.json");

  // The last value sets https_only. The first address is refused as a Builder error, before any
  // connection is tried.
  Request plain{"http://localhost:1/latest.json", {}, 0, std::chrono::seconds(5), true};
  auto refused = get(plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Builder);
}

TEST_F(HttpTest, PiecesArriveInOrderWithTheAnnouncedTotal) {
  struct Case {
    LengthMode mode;
    std::optional<uint64_t> total;
  };
  // Large enough for the receive buffer to be mapped ahead of the writes.
  std::string body(17 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 131 % 251);
  Route route;
  route.body = body;
  route.content_type = "application/octet-stream";
  server->set_route("/package", route);
  // Each mode is checked for the total passed to the callback and for the stored content_length.
  // With Zero both read 0 and yet the whole body is expected, so the announced total is
  // information for the caller and not a limit on what is read.
  for (const Case& c : {Case{LengthMode::Normal, body.size()}, Case{LengthMode::Omit, std::nullopt},
                        Case{LengthMode::Zero, 0}}) {
    server->set_length_mode(c.mode);
    std::string streamed;
    bool totals_match = true;
    auto r = get(request("/package"), [&](std::string_view piece, std::optional<uint64_t> total) {
      streamed.append(piece);
      // The flag gathers the result over all pieces, so one wrong total anywhere in the stream is
      // enough to fail the check after the call.
      totals_match = totals_match && total == c.total;
    });
    ASSERT_TRUE(r.ok()) << describe(r.error());
    EXPECT_EQ(r->content_length, c.total);
    EXPECT_TRUE(totals_match);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of 17 MiB, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(streamed == body);
    EXPECT_TRUE(r->body == body);
    // Without keeping the body only the callback sees it.
    auto streamed_only = get(
        request("/package"), [](std::string_view, std::optional<uint64_t>) {}, false);
    ASSERT_TRUE(streamed_only.ok());
    EXPECT_TRUE(streamed_only->body.empty());
  }
}

TEST_F(HttpTest, AnAnnouncedLengthCommitsNoMemoryThatNoDataFills) {
  // 2 GiB are announced, one byte arrives, then the server goes silent.
  Route route;
  route.body = std::string(1 << 20, 'p');
  // The shift is done in size_t because 2 << 30 is 2147483648, one more than a 32-bit int can
  // hold.
  route.announced_length = size_t{2} << 30;
  route.stall_after = 1;
  route.content_type = "application/octet-stream";
  server->set_route("/liar", route);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  Request req = request("/liar");
  // One second of silence ends the transfer, in place of the 300 seconds that request() sets.
  req.stall_timeout = std::chrono::seconds(1);
  auto r = get(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpError::Kind::Body);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // On Linux ru_maxrss counts KiB, so the bound is 512 MiB, a quarter of the announced length. It
  // is a peak that never falls, so the difference holds only growth beyond what the process had
  // already used.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024) << "KiB of peak resident memory added";
}

TEST_F(HttpTest, FollowsRedirectsUpToTheLimit) {
  Route target;
  target.body = "arrived";
  server->set_route("/end", target);
  // The first hop uses a relative target and the second an absolute one, so both forms are
  // resolved on the way to "/end".
  server->set_redirect("/a", "/b", 301);
  server->set_redirect("/b", server->url("/end"), 307);

  Request req = request("/a");
  req.max_redirects = 2;
  auto followed = get(req);
  ASSERT_TRUE(followed.ok()) << describe(followed.error());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->url, server->url("/end"));

  // With a limit of one, "/a" to "/b" uses it up and the next redirect fails. The error names
  // "/end", the address that wasn't visited.
  req.max_redirects = 1;
  auto too_many = get(req);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind, HttpError::Kind::Redirect);
  EXPECT_EQ(too_many.error().url, server->url("/end"));

  // Zero means "don't follow", not "fail at the first redirect": the 301 itself comes back as the
  // answer, with its Location header.
  req.max_redirects = 0;
  auto not_followed = get(req);
  ASSERT_TRUE(not_followed.ok());
  EXPECT_EQ(not_followed->status, 301);
  EXPECT_EQ(not_followed->header("Location"), "/b");
}

TEST_F(HttpTest, FailureKinds) {
  server->set_redirect("/to-ftp", "ftp://localhost/file", 302);
  serve_broken_bodies();

  // A port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 makes the kernel choose a free port. The socket never listens and is closed
  // again, so a connection to that port should be refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/latest.json";
  close(fd);

  // An answer that is not HTTP is a failure to send the request, also after a redirect.
  RawServer not_http("hello there\r\n\r\n");
  server->set_redirect("/to-not-http", not_http.url("/x"), 302);

  struct Case {
    std::string url;
    int max_redirects;
    HttpError::Kind kind;
    std::string reported_url;
  };
  const Case cases[] = {
      {not_http.url("/x"), 0, HttpError::Kind::Send, not_http.url("/x")},
      {server->url("/to-not-http"), 10, HttpError::Kind::Send, not_http.url("/x")},
      {"ftp://localhost/file", 0, HttpError::Kind::Builder, "ftp://localhost/file"},
      {"not an address", 0, HttpError::Kind::Builder, "not an address"},
      {server->url("/to-ftp"), 10, HttpError::Kind::Redirect, "ftp://localhost/file"},
      {closed, 0, HttpError::Kind::Send, closed},
      {server->url("/stall"), 0, HttpError::Kind::Body, server->url("/stall")},
      {server->url("/cut"), 0, HttpError::Kind::Body, server->url("/cut")},
  };
  for (const Case& c : cases) {
    // The one-second limit matters for "/stall", which would otherwise hold the test until the
    // limit ran out.
    Request req{c.url, {}, c.max_redirects, std::chrono::seconds(1)};
    auto r = get(req);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().kind, c.kind) << c.url << ": " << describe(r.error());
    EXPECT_EQ(r.error().url, c.reported_url);
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST_F(HttpTest, UntrustedCertificatesAreRefused) {
  // The host's own certificates replace the test authority. They don't include it, so the server's
  // certificate has no known issuer.
  setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  setenv("SSL_CERT_DIR", "/etc/ssl/certs", 1);
  auto r = get(request("/latest.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpError::Kind::Send);
  // rfind with position 0 matches only at the start, which makes this a prefix test. The reason
  // after the prefix is left open here.
  EXPECT_EQ(describe(r.error()).rfind(
                "error sending request for url (" + server->url("/latest.json") + "): ", 0),
            0u)
      << describe(r.error());
}

// The usual failures read as they always have, whatever the language of the host.
TEST_F(HttpTest, FailureTexts) {
  serve_broken_bodies();
  const std::string closed = "https://127.0.0.1:1/latest.json";
  struct Case {
    std::string url;
    std::string text;
  };
  // The numbers in the texts come from the setup: "last 1 seconds" repeats the one-second limit
  // passed below, and 99000 is the 100000 bytes announced by "/cut" less the 1000 it sends.
  const Case cases[] = {
      {closed, "error sending request for url (" + closed +
                   "): Failed to connect to 127.0.0.1 port 1: Connection refused"},
      {"http://release.invalid/x", "error sending request for url (http://release.invalid/x): "
                                   "Could not resolve host: release.invalid"},
      {server->url("/stall"), "error reading response body for url (" + server->url("/stall") +
                                  "): Operation too slow. Less than 1 bytes/sec transferred the "
                                  "last 1 seconds"},
      {server->url("/cut"), "error reading response body for url (" + server->url("/cut") +
                                "): transfer closed with 99000 bytes remaining to read"},
  };
  for (const Case& c : cases) {
    auto r = get(Request{c.url, {}, 0, std::chrono::seconds(1)});
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(describe(r.error()), c.text);
  }
}

// The server's CA is in no store of the host: only SSL_CERT_FILE makes it trusted, and the
// client sets no certificate variable of its own. The refusals come first, since a TLS session
// that a trusted handshake started may be resumed without another look at the certificate.
TEST_F(HttpTest, CertificatesComeFromTheHostStoreUnlessSslCertFileNamesOthers) {
  const std::string url = server->url("/latest.json");
  const std::string ca = server->ca_file().string();
  setenv("SSL_CERT_DIR", "/custom/dir", 1);
  struct Case {
    std::optional<std::string> file; // SSL_CERT_FILE
    std::string failure;             // empty: fetched
  };
  // An empty variable gives the same failure as an unset one, so both fall back to the host's
  // store. A named file that can't be read is an error of its own, with no fallback to that store.
  const Case cases[] = {
      {std::nullopt, "SSL certificate problem: unable to get local issuer certificate"},
      {"", "SSL certificate problem: unable to get local issuer certificate"},
      {"/nonexistent/ca.pem", "error setting certificate file: /nonexistent/ca.pem"},
      {ca, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("(unset)"));
    // Unset and empty are different states of the environment, which is why the case holds an
    // optional and not a plain string.
    if (c.file)
      setenv("SSL_CERT_FILE", c.file->c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
    auto r = get(request("/latest.json"));
    if (c.failure.empty()) {
      EXPECT_TRUE(r.ok()) << describe(r.error());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, HttpError::Kind::Send);
      EXPECT_EQ(describe(r.error()), "error sending request for url (" + url + "): " + c.failure);
    }
    // get() has to leave the environment as it found it, including a variable that was unset;
    // child processes would inherit any change.
    EXPECT_EQ(std::getenv("SSL_CERT_FILE")
                  ? std::optional<std::string>(std::getenv("SSL_CERT_FILE"))
                  : std::nullopt,
              c.file);
    EXPECT_STREQ(std::getenv("SSL_CERT_DIR"), "/custom/dir");
  }
}

// When GIO has no proxy resolver of its own, the proxy variables decide.
TEST(ProxyVariables, AnswerAsTheToolsReadThem) {
  struct Case {
    ProxyVariables variables;
    std::vector<std::pair<const char*, const char*>> answers; // address, first proxy
  };
  const Case cases[] = {
      {{"proxy:3128", {}, {}, {}},
       {{"http://example.com/", "http://proxy:3128"}, {"https://example.com/", "direct://"}}},
      {{{}, "http://secure:8080", "socks5h://socks:1080", {}},
       {{"https://example.com/", "http://secure:8080"},
        {"http://example.com/", "socks5://socks:1080"}}},
      {{"http://proxy:3128", "http://proxy:3128", {}, "localhost, .corp.example,10.0.0.0/8"},
       {{"http://localhost:5173/", "direct://"},
        {"https://api.corp.example/", "direct://"},
        {"http://10.1.2.3/", "direct://"},
        {"https://example.com/", "http://proxy:3128"}}},
  };
  for (const Case& c : cases) {
    auto resolver = resolver_for(c.variables);
    ASSERT_TRUE(resolver);
    for (const auto& [address, proxy] : c.answers) {
      // The lookup returns a newly allocated list that ends in a null pointer. strv_ptr frees it,
      // and the next check makes sure there is a first entry before it is read.
      strv_ptr proxies(g_proxy_resolver_lookup(resolver.get(), address, nullptr, nullptr));
      ASSERT_TRUE(proxies && proxies.get()[0]) << address;
      EXPECT_STREQ(proxies.get()[0], proxy) << address;
    }
  }
  // Nothing named, or every host exempt: no resolver, so every address goes directly.
  EXPECT_FALSE(resolver_for({}));
  EXPECT_FALSE(resolver_for({"proxy:3128", {}, {}, "*"}));
}

} // namespace
} // namespace corvane::http
