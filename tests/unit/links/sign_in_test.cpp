/*
 * Follows a desktop sign-in through its separate steps: a link yields a code, the code and an API
 * base address form the redeem address, and the HTTP answer yields either an address or a failure
 * detail. Other tests cover the texts built on failure, where the query is dropped from an address
 * so that the code is not shown. Most steps are table-driven and work on plain values. The
 * exception is the environment test, which changes CORVANE_API_URL for the whole process and
 * leaves it unset.
 */
#include "links/sign_in.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::links {
namespace {

TEST(SignInCode, LinksAsTheyArrive) {
  struct Case {
    const char* link;
    // No value means the link is not a sign-in link, which differs from a sign-in link whose code
    // is empty.
    std::optional<std::string> code;
  };
  // The order of decoding matters: a+b%21 becomes "a b%21" and then "a b!". Decoding percent
  // escapes first would turn an escaped plus, %2B, into a plus and then wrongly into a space.
  const Case cases[] = {
      {"corvane://login?code=abc", "abc"},
      {"corvane://login?code=a+b%21", "a b!"},  // plus first, then percent-decoding
      {"corvane://login?x=1&code=&code=z", ""}, // the first pair named code decides
      {"corvane://login/any/path?code=7#top", "7"},
      {"corvane://login?&&code=7", "7"},   // empty pieces are skipped
      {"CORVANE://login?code=7", "7"},     // parsing lowers the scheme
      {"corvane://login:99/?code=7", "7"}, // the port plays no part
      {"corvane://user:pw@login?code=7", "7"},
      {"corvane://login?code=%FF", "\xEF\xBF\xBD"}, // invalid UTF-8 becomes U+FFFD
      {"corvane://login?code", ""},                 // a name without "=" has the empty value
      {"corvane://LOGIN?code=7", std::nullopt},     // a custom scheme keeps the host's case
      {"corvane://logout?code=7", std::nullopt},
      {"corvane:login?code=7", std::nullopt}, // no host
      {"corvane://login", std::nullopt},      // no query
      {"corvane://login?", std::nullopt},     // an empty query has no pair
      {"corvane://login?token=7", std::nullopt},
      {"corvane://login#?code=7", std::nullopt}, // that is the fragment
      {"https://login?code=7", std::nullopt},    // another scheme
      {"corvanex://login?code=7", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in_code(c.link, "corvane"), c.code) << c.link;
  }
}

TEST(SignInCode, SchemeMustMatchByteForByte) {
  EXPECT_EQ(sign_in_code("other://login?code=1", "other"), "1");
  // Parsing lowers the scheme of the link but not the expected scheme passed in, so an expected
  // scheme with a capital letter matches no link.
  EXPECT_EQ(sign_in_code("corvane://login?code=1", "Corvane"), std::nullopt);
  EXPECT_EQ(sign_in_code("corvane://login?code=1", ""), std::nullopt);
}

TEST(ApiBaseUrl, ChoosesAndTrims) {
  // All trailing slashes go, not just one, because the endpoint path that is appended later starts
  // with its own slash.
  EXPECT_EQ(api_base_url(std::string("https://api.example///"), "https://app"),
            "https://api.example");
  EXPECT_EQ(api_base_url(std::nullopt, "https://app.example"), "https://app.example");
  // Set but empty is not unset.
  EXPECT_EQ(api_base_url(std::string(""), "https://app.example"), "");
  EXPECT_EQ(api_base_url(std::string("///"), "https://app.example"), "");
  // Trimming looks at the very end of the text, so the final space shields the slash before it.
  EXPECT_EQ(api_base_url(std::string("http://h/p/ "), "x"), "http://h/p/ ");
}

// The value is read anew on each call, so a cached first result would fail from the second step
// on. An empty variable counts as set, while one that is not valid UTF-8 gives the same result as
// an unset one.
TEST(ApiBaseUrl, ReadsTheEnvironmentEachTime) {
  ::setenv("CORVANE_API_URL", "http://one", 1);
  EXPECT_EQ(api_url_from_environment(), "http://one");
  ::setenv("CORVANE_API_URL", "", 1);
  EXPECT_EQ(api_url_from_environment(), "");
  ::setenv("CORVANE_API_URL", "http://\xFF", 1);
  EXPECT_EQ(api_url_from_environment(), std::nullopt);
  ::unsetenv("CORVANE_API_URL");
  EXPECT_EQ(api_url_from_environment(), std::nullopt);
}

TEST(RedeemEndpoint, SerialisesTheCode) {
  struct Case {
    const char* base;
    const char* code;
    const char* href;
  };
  // The code is form-encoded: a space becomes a plus, letters, digits and *-._ stay, and other
  // characters become percent escapes of their UTF-8 bytes, so ã gives %C3%A3. The last row shows
  // that the path is joined to the base as text: with a query already in the base, the path lands
  // inside that query and the code follows after an ampersand.
  const Case cases[] = {
      {"https://host", "abc", "https://host/api/desktop/redeem?code=abc"},
      {"https://host", "a +/", "https://host/api/desktop/redeem?code=a+%2B%2F"},
      {"https://host", "", "https://host/api/desktop/redeem?code="},
      {"https://host", "*-._~&=#", "https://host/api/desktop/redeem?code=*-._%7E%26%3D%23"},
      {"https://host", "ã", "https://host/api/desktop/redeem?code=%C3%A3"},
      {"http://localhost:8080/base", "7", "http://localhost:8080/base/api/desktop/redeem?code=7"},
      {"https://host/?v=1", "7", "https://host/?v=1/api/desktop/redeem&code=7"},
  };
  for (const auto& c : cases) {
    auto u = redeem_endpoint(c.base, c.code);
    ASSERT_TRUE(u.ok()) << c.base;
    EXPECT_EQ(u->href(), c.href);
  }
}

TEST(RedeemEndpoint, ParserDescriptions) {
  struct Case {
    const char* base;
    const char* message;
  };
  // The path is added before parsing, so an empty base is parsed as /api/desktop/redeem, which has
  // no scheme and counts as relative. Port 99999 fails because ports end at 65535.
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"/api", "relative URL without a base"},
      {"http://:80", "empty host"},
      {"http://host:99999", "invalid port number"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://a b", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto u = redeem_endpoint(c.base, "secret");
    ASSERT_FALSE(u.ok()) << c.base;
    // Comparing the whole message also proves that the code passed in does not appear in it.
    EXPECT_EQ(u.error().message, c.message) << c.base;
  }
}

TEST(AddressForDisplay, KeepsEverythingButTheQueryAndCredentials) {
  EXPECT_EQ(address_for_display("http://h/api/desktop/redeem?code=s3cret"),
            "http://h/api/desktop/redeem");
  // Only the part from the question mark up to the hash is removed; a question mark after the hash
  // belongs to the fragment and stays.
  EXPECT_EQ(address_for_display("http://h/p?code=s#frag?x"), "http://h/p#frag?x");
  EXPECT_EQ(address_for_display("http://h/p#f?code=x"), "http://h/p#f?code=x");
  EXPECT_EQ(address_for_display("http://h/p"), "http://h/p");
  // Credentials end at an @ before the path begins, so the @ in /p@x is kept.
  EXPECT_EQ(address_for_display("https://user:pa%40ss@h:8443/p@x?code=1"), "https://h:8443/p@x");
  EXPECT_EQ(address_for_display("https://token@h/p"), "https://h/p");
  EXPECT_EQ(address_for_display("https://h/p@x"), "https://h/p@x");
}

TEST(TransportFailureDetail, NamesTheAddressWithoutTheCode) {
  using Kind = http::HttpError::Kind;
  struct Case {
    Kind kind;
    const char* url;
    const char* detail;
  };
  // Body failures share the wording of Send failures, and an empty address drops the "for url"
  // part altogether.
  const Case cases[] = {
      {Kind::Send, "http://127.0.0.1:9/api/desktop/redeem?code=s3cret",
       "error sending request for url (http://127.0.0.1:9/api/desktop/redeem)"},
      {Kind::Redirect, "http://h/loop?code=s3cret",
       "error following redirect for url (http://h/loop)"},
      {Kind::Builder, "ftp://h/api/desktop/redeem?code=s3cret",
       "builder error for url (ftp://h/api/desktop/redeem)"},
      {Kind::Builder, "", "builder error"},
      {Kind::Body, "http://h/api/desktop/redeem?code=s3cret",
       "error sending request for url (http://h/api/desktop/redeem)"},
  };
  for (const auto& c : cases) {
    // The client's own message may repeat the address; it never reaches the person.
    http::HttpError e{c.kind, c.url, std::string("Failed to connect to ") + c.url};
    EXPECT_EQ(transport_failure_detail(e), c.detail);
  }
}

TEST(AnswerOutcome, SuccessAndEveryFailureDetail) {
  struct Case {
    long status;
    const char* body;
    bool ok;
    const char* text; // the address, or the failure detail
  };
  // On a 2xx status a string url decides alone: it is parsed and normalised, or its parse error is
  // the detail, even when an error field is present. Otherwise a string error field is used, and
  // failing that the status line. For example, {"url":5,"error":"E"} with 200 gives E, while a
  // valid url with 500 is ignored. In the 201 row parsing lowers the scheme and host, drops the
  // default port 443 and escapes the space.
  const Case cases[] = {
      {200, R"({"url":"https://app.example/home"})", true, "https://app.example/home"},
      {201, R"({"url":"HTTPS://App.Example:443/a b"})", true, "https://app.example/a%20b"},
      {299, R"j({"url":"javascript:alert(1)"})j", true, "javascript:alert(1)"},
      {200, R"({"url":"/home"})", false, "relative URL without a base"},
      {200, R"({"url":"/home","error":"E"})", false, "relative URL without a base"},
      {200, R"({})", false, "HTTP 200 OK"},
      {200, R"({"other":1})", false, "HTTP 200 OK"},
      {400, R"({"error":"Código expirado \"já usado\""})", false, "Código expirado \"já usado\""},
      {404, "<html><body>Not here</body></html>", false, "HTTP 404 Not Found"},
      {500, R"({"url":"https://app.example/home"})", false, "HTTP 500 Internal Server Error"},
      {200, R"({"url":5,"error":"E"})", false, "E"},
      {200, R"({"error":"E"})", false, "E"},
      {302, R"({"url":"https://app.example/"})", false, "HTTP 302 Found"},
      {200, "", false, "HTTP 200 OK"},
      {200, "null", false, "HTTP 200 OK"},
      {200, R"(["url","https://x/"])", false, "HTTP 200 OK"},
      {200, R"({"url":"https://x/")", false, "HTTP 200 OK"}, // truncated JSON
      {418, R"({"error":5})", false, "HTTP 418 I'm a teapot"},
      {599, "", false, "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    auto r = answer_outcome(c.status, c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.status << " " << c.body;
    // The assertion above guarantees that c.ok matches the result, so the value is read only on
    // success and the error only on failure.
    EXPECT_EQ(c.ok ? r.value() : r.error().message, c.text) << c.status << " " << c.body;
  }
}

TEST(FailureMessage, LongDetailsAreCutAtACharacterAndSaySo) {
  const std::string prefix(kFailurePrefix);
  const std::string a1000(1000, 'a');
  std::string e1001;
  // Each é takes two bytes, so this text has 1001 characters in 2002 bytes and tells a character
  // limit from a byte limit.
  for (int i = 0; i < 1001; ++i)
    e1001 += "\xC3\xA9";
  struct Case {
    std::string detail;
    std::string shown;
  };
  // The limit is 1000 characters: exactly 1000 pass unchanged, and one more brings the cut and its
  // note. For the é text the cut falls at byte 2000, after the thousandth whole character.
  const Case cases[] = {
      {"", prefix},
      {a1000, prefix + a1000},
      {a1000 + "b", prefix + a1000 + std::string(kCutNote)},
      {e1001, prefix + e1001.substr(0, 2000) + std::string(kCutNote)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_message(c.detail), c.shown) << c.detail.size();
}

} // namespace
} // namespace corvane::links
