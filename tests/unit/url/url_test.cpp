// The program's own uses of the parser: sign-in links, page targets and origins, the redeem
// endpoint's query, and the error texts that reach the user.
#include <gtest/gtest.h>
#include <unicode/uclean.h>
#include <unicode/uidna.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "url/icu.hpp"
#include "url/url.hpp"

namespace corvane::url {
namespace {

// One link and the value each accessor must give for it, so a row fixes the split of the text as
// well as its normalized form.
struct LinkCase {
  const char* input;
  const char* scheme;
  bool has_host;
  const char* hostname;
  // Empty optional and empty string are different answers: std::nullopt means the link has no
  // question mark, while "" means a bare "?" that href still writes out, as the last two rows
  // show.
  std::optional<std::string> query;
  const char* href;
};

TEST(Url, SignInLinkForms) {
  const LinkCase cases[] = {
      {"corvane://login?code=abc", "corvane", true, "login", "code=abc",
       "corvane://login?code=abc"},
      {"CORVANE://login?code=7", "corvane", true, "login", "code=7", "corvane://login?code=7"},
      {"corvane://LOGIN?code=7", "corvane", true, "LOGIN", "code=7", "corvane://LOGIN?code=7"},
      {"corvane:login?code=7", "corvane", false, "", "code=7", "corvane:login?code=7"},
      {"corvane://login/any/path?code=7#top", "corvane", true, "login", "code=7",
       "corvane://login/any/path?code=7#top"},
      {"corvane://login", "corvane", true, "login", std::nullopt, "corvane://login"},
      {"corvane://login?", "corvane", true, "login", "", "corvane://login?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    // ASSERT_TRUE leaves the whole test, not just this round of the loop, so the lines below can
    // dereference the result. The trace names the input that stopped it.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->has_host(), c.has_host);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->href(), c.href);
    EXPECT_FALSE(url->is_special());
    // A scheme that is not special gets an opaque origin, which serializes as "null" and matches
    // no other origin.
    EXPECT_TRUE(url->origin().opaque);
  }
  auto link = Url::parse("corvane://login/any/path?code=7#top");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->pathname(), "/any/path");
  EXPECT_EQ(link->fragment(), "top");
  EXPECT_EQ(link->hash(), "#top");
  auto opaque = Url::parse("corvane:login?code=7");
  ASSERT_TRUE(opaque);
  // With no slash after the scheme the path is one opaque string, which is why pathname() has no
  // leading slash here, unlike "/any/path" above.
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->pathname(), "login");
}

// Each row pins one normalization. In "0x7f.1" the last number fills the three bytes that remain,
// so 0x7f and 1 become 127.0.0.1. In "/a/./b/../../c" the single dot is dropped and the two double
// dots remove b and then a, which leaves "/c". Outer spaces are trimmed, and a tab or newline
// inside the text is removed.
TEST(Url, AddressesTheProgramWrites) {
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      // Template braces are escaped in the path but not in the query, so the updater replaces both
      // forms.
      {"https://releases.corvane.com.br/desktop/{{target}}/latest.json?v={{arch}}",
       "https://releases.corvane.com.br/desktop/%7B%7Btarget%7D%7D/latest.json?v={{arch}}"},
      {"HTTPS://App.Corvane.com.br:443", "https://app.corvane.com.br/"},
      {"  https://app.corvane.com.br/pa\tinel\n  ", "https://app.corvane.com.br/painel"},
      {"http://localhost:5173", "http://localhost:5173/"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:5173/", "http://[::1]:5173/"},
      {"file:///C|/x/../y", "file:///C:/y"},
      {"https://app.corvane.com.br/a/./b/../../c?x#y", "https://app.corvane.com.br/c?x#y"},
      {"sc:/.//p", "sc:/.//p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
  }
  // The "/." in the href only keeps a path that starts with two slashes from being read back as a
  // host. It is not part of the path, so pathname() leaves it out.
  EXPECT_EQ(Url::parse("sc:/.//p")->pathname(), "//p");
}

// Limits behind some rows: 99999 is above the largest port, 65535; 256 does not fit one byte of an
// address; 0x100000000 is one more than 32 bits can hold. "%25" decodes to a percent sign, which a
// domain may not contain. "mailto:someone" has an opaque path, so there is nothing to resolve "x"
// against.
TEST(Url, ErrorDescriptions) {
  const struct {
    const char* input;
    // Null means the input is parsed with no base.
    const char* base;
    ParseError kind;
    const char* text;
  } cases[] = {
      {"", nullptr, ParseError::RelativeUrlWithoutBase, "relative URL without a base"},
      {"/home", nullptr, ParseError::RelativeUrlWithoutBase, "relative URL without a base"},
      {"https://", nullptr, ParseError::EmptyHost, "empty host"},
      {"http://f:99999", nullptr, ParseError::InvalidPort, "invalid port number"},
      {"http://f:8x/", nullptr, ParseError::InvalidPort, "invalid port number"},
      {"http://user@/", nullptr, ParseError::EmptyHost, "empty host"},
      {"sc://:1/", nullptr, ParseError::EmptyHost, "empty host"},
      {"http://1.2.3.256/", nullptr, ParseError::InvalidIpv4Address, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, ParseError::InvalidIpv4Address, "invalid IPv4 address"},
      {"http://[::1/", nullptr, ParseError::InvalidIpv6Address, "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, ParseError::InvalidIpv6Address, "invalid IPv6 address"},
      {"http://a<b/", nullptr, ParseError::InvalidDomainCharacter, "invalid domain character"},
      {"http://a%25b/", nullptr, ParseError::InvalidDomainCharacter, "invalid domain character"},
      {"sc://a b/", nullptr, ParseError::InvalidDomainCharacter, "invalid domain character"},
      {"http://xn--a.\xC3\x9F/", nullptr, ParseError::IdnaError,
       "invalid international domain name"},
      {"http://\xEF\xBF\xBD/", nullptr, ParseError::IdnaError, "invalid international domain name"},
      {"x", "mailto:someone", ParseError::RelativeUrlWithCannotBeABaseBase,
       "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Declared outside the if because the two parse calls below take a pointer to the Url inside
    // it, which has to outlive both of them.
    std::optional<Url> base;
    if (c.base)
      base = Url::parse(c.base).value();
    // The same failure is read in three ways: as a kind from parse_error, as the message in the
    // result of parse, and as the text describe gives for the kind. They must agree, since the
    // message is what the user sees.
    EXPECT_EQ(Url::parse_error(c.input, base ? &*base : nullptr), c.kind);
    auto url = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message, c.text);
    EXPECT_EQ(describe(c.kind), c.text);
  }
  // Neither this kind nor Overflow has a row in the table, so their texts are checked directly.
  EXPECT_EQ(describe(ParseError::SetHostOnCannotBeABaseUrl),
            "a cannot-be-a-base URL doesn\u2019t have a host to set");
  EXPECT_EQ(describe(ParseError::Overflow), "URLs more than 4 GB are not supported");
  // Input that parses has no error kind, so the answer is an empty optional.
  EXPECT_EQ(Url::parse_error("https://app.corvane.com.br/"), std::nullopt);
}

TEST(Url, StringBaseAndBaseFailure) {
  // This form takes the base as text and parses it first. The last segment of "/a/b/c" is dropped,
  // ".." then removes b, and the rest is added to "/a/".
  auto joined = Url::parse("../api/desktop/redeem", "https://HOST/a/b/c");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->href(), "https://host/a/api/desktop/redeem");
  // A base that does not parse fails the whole call with the base's own error. "not a url" has no
  // scheme, hence the message about a missing base.
  auto bad_base = Url::parse("x", "not a url");
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().message, "relative URL without a base");
}

TEST(Url, OriginsAndDefaultPorts) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://app.corvane.com.br", "https://app.corvane.com.br:443/any/path?q#f", true},
      {"https://APP.corvane.com.br/", "https://app.corvane.com.br/", true},
      {"https://user:pw@app.corvane.com.br/", "https://app.corvane.com.br/", true},
      {"https://app.corvane.com.br/", "http://app.corvane.com.br/", false},
      {"https://app.corvane.com.br/", "https://app.corvane.com.br:8443/", false},
      {"http://localhost:5173/", "http://localhost:5173/x", true},
      {"http://localhost:5173/", "http://127.0.0.1:5173/", false},
      {"http://localhost/", "http://localhost:80/", true},
      {"file:///tmp/a", "file:///tmp/a", false},
      {"mailto:a@b", "mailto:a@b", false},
      {"blob:https://app.corvane.com.br/uuid", "https://app.corvane.com.br/", true},
      {"data:text/plain,x", "data:text/plain,x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = Url::parse(c.a);
    auto b = Url::parse(c.b);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Asked in both directions, because the answer must not depend on which side is the receiver.
    EXPECT_EQ(a->same_origin(*b), c.same);
    EXPECT_EQ(b->same_origin(*a), c.same);
  }
  auto url = Url::parse("https://app.corvane.com.br:8443/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->origin().serialize(), "https://app.corvane.com.br:8443");
  // port_number() reports a port only when it is not the scheme's default, since parsing drops the
  // default: 8443 is kept, 443 on https gives an empty optional. host() includes the port when
  // there is one.
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->host(), "app.corvane.com.br:8443");
  EXPECT_EQ(Url::parse("https://h:443/")->port_number(), std::nullopt);
  EXPECT_EQ(Url::parse("mailto:x")->origin().serialize(), "null");
}

// Pairs keep their order and their duplicates, and empty pieces between ampersands are skipped. A
// piece splits at its first equals sign, so "a=b=c" gives the value "b=c". Plus signs turn into
// spaces before percent escapes are decoded, which is why "%2B+" reads as a plus and a space.
// Broken escapes such as "%zz" stay as text, and bytes that are not UTF-8 become U+FFFD.
TEST(Url, FormUrlencodedReading) {
  const struct {
    const char* query;
    Pairs pairs;
  } cases[] = {
      {"code=abc", {{"code", "abc"}}},
      {"code=a+b%21", {{"code", "a b!"}}},
      {"x=1&code=&code=z", {{"x", "1"}, {"code", ""}, {"code", "z"}}},
      {"&&code=7&", {{"code", "7"}}},
      {"flag", {{"flag", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"n=%zz%4", {{"n", "%zz%4"}}},
      {"n=%2B+", {{"n", "+ "}}},
      {"n=%C3%A9%FF%C3", {{"n", "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs);
  }
  EXPECT_EQ(parse_form_urlencoded("code=a+b%21")[0].second.size(), 4u);
}

// Letters, digits and the four marks * - . _ pass through, a space becomes a plus, and other
// characters are escaped byte by byte with capital hex digits, so the two bytes of \xC3\xA9 give
// two escapes.
TEST(Url, FormUrlencodedWriting) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"a +/", "a+%2B%2F"},
      {"azAZ09*-._", "azAZ09*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Fresh for each row, because the function adds to what the string already holds.
    std::string out;
    append_form_urlencoded(out, c.text);
    EXPECT_EQ(out, c.encoded) << c.text;
  }
  // An empty value still writes its equals sign, so the name survives a round trip.
  EXPECT_EQ(serialize_form_urlencoded({{"code", "a +/"}, {"x", ""}}), "code=a+%2B%2F&x=");
  EXPECT_EQ(serialize_form_urlencoded({}), "");
}

// The separator depends on the query that is there: none gets a "?", an empty one gets nothing
// more, and a filled one gets "&". The fragment must stay behind the new pair. In the last row the
// space belongs to an opaque path and comes out as "%20" once a query follows it.
TEST(Url, AppendQueryPair) {
  const struct {
    const char* base;
    const char* href;
  } cases[] = {
      {"https://HOST/api/desktop/redeem", "https://host/api/desktop/redeem?code=a+%2B%2F"},
      {"https://host/api/desktop/redeem?v=2", "https://host/api/desktop/redeem?v=2&code=a+%2B%2F"},
      {"https://host/api/desktop/redeem?", "https://host/api/desktop/redeem?code=a+%2B%2F"},
      {"https://host/r?v=2#frag", "https://host/r?v=2&code=a+%2B%2F#frag"},
      {"https://host/r#frag", "https://host/r?code=a+%2B%2F#frag"},
      {"sc:opaque #f", "sc:opaque%20?code=a+%2B%2F#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto url = Url::parse(c.base);
    ASSERT_TRUE(url);
    url->append_query_pair("code", "a +/");
    EXPECT_EQ(url->href(), c.href);
    // The components still describe the new text, and it reads back the same.
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), url->href());
    EXPECT_EQ(url->search(), again->search());
    EXPECT_EQ(url->hash(), again->hash());
    EXPECT_EQ(url->pathname(), again->pathname());
    // The new pair must come last, behind pairs such as v=2 that were there before, and decode to
    // the original text. query() can be dereferenced because appending a pair always leaves a
    // query.
    EXPECT_EQ(parse_form_urlencoded(*url->query()).back(),
              (std::pair<std::string, std::string>{"code", "a +/"}));
  }
}

// A lone \xFF, a cut-off \xC3 and the first two bytes of a three-byte sequence each give one
// U+FFFD, written as %EF%BF%BD. In a host that character is refused, so the parse fails.
TEST(Url, IllFormedUtf8ReadsAsReplacementCharacter) {
  auto url = Url::parse("https://host/\xFF?\xC3#\xE2\x82");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://host/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(Url::parse("https://ho\xFFst/"));
  // A tab or newline inside a broken sequence does not mend it: the pieces stay U+FFFD.
  for (const char* split : {"\n", "\t", "\r"}) {
    SCOPED_TRACE(split);
    // The bytes C3 9F together are one letter, so dropping the newline before decoding would turn
    // this into a valid host. The "\x9F" stands apart from "e.de/" because a hex escape would
    // otherwise swallow the e as another digit.
    EXPECT_EQ(Url::parse_error(std::string("https://stra\xC3") + split + "\x9F" + "e.de/"),
              ParseError::IdnaError);
    auto path = Url::parse(std::string("https://host/\xC3") + split + "\x9F");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->pathname(), "/%EF%BF%BD%EF%BF%BD");
  }
}

// Raised by the allocation hooks below. It lives at namespace scope because the hooks are lambdas
// without captures, as ICU takes plain function pointers.
std::atomic<long> icu_allocations{0};

// A host longer than any fixed buffer is converted once: the parse costs ICU no more
// allocations than one conversion of the same host does.
TEST(Url, LongInternationalHostsAreConvertedOnce) {
  const detail::Icu* icu = detail::Icu::get();
  ASSERT_NE(icu, nullptr);
  using SetMemory = void(const void*, UMemAllocFn*, UMemReallocFn*, UMemFreeFn*, UErrorCode*);
  using Open = UIDNA*(uint32_t, UErrorCode*);
  using Close = void(UIDNA*);
  using ToAscii =
      int32_t(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);
  // Functions are looked up by name at run time, so the compiler cannot compare the types above
  // with ICU's own; they have to match its headers by hand. The names are given without the
  // version suffix.
  auto* set_memory = icu->function<SetMemory>("u_setMemoryFunctions");
  auto* open = icu->function<Open>("uidna_openUTS46");
  auto* close = icu->function<Close>("uidna_close");
  auto* to_ascii = icu->function<ToAscii>("uidna_nameToASCII_UTF8");
  ASSERT_TRUE(set_memory && open && close && to_ascii);
  UErrorCode status = U_ZERO_ERROR;
  // The hooks pass straight through to malloc, realloc and free and add nothing but the count.
  // Frees are not counted. They apply to the whole process and stay in place after this test ends.
  set_memory(
      nullptr,
      [](const void*, size_t size) noexcept -> void* {
        ++icu_allocations;
        return std::malloc(size);
      },
      [](const void*, void* p, size_t size) noexcept -> void* {
        ++icu_allocations;
        return std::realloc(p, size);
      },
      [](const void*, void* p) noexcept { std::free(p); }, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // The deleter is the uidna_close found above, so the handle is released by the same library that
  // opened it.
  std::unique_ptr<UIDNA, Close*> idna(open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                               UIDNA_NONTRANSITIONAL_TO_ASCII |
                                               UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                           &status),
                                      close);
  ASSERT_TRUE(U_SUCCESS(status));

  std::string host;
  std::string ascii;
  // Each round adds 3 bytes to the host and 8 to its ASCII form, so the host ends at 907 bytes and
  // the expected result at 2,407.
  for (int i = 0; i < 300; ++i) {
    host += "\xC3\xA9.";
    ascii += "xn--9ca.";
  }
  host += "example";
  ascii += "example";
  // One conversion with a buffer that is large enough from the start: 907 * 8 gives 7,256 bytes
  // for a result of 2,407, so ICU need not be called twice. The buffer is the test's own and does
  // not pass through the hooks. A failed call returns an empty string, which the comparison below
  // catches.
  auto reference = [&] {
    std::string out(host.size() * 8, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode s = U_ZERO_ERROR;
    const int32_t n = to_ascii(idna.get(), host.data(), static_cast<int32_t>(host.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &s);
    out.resize(U_SUCCESS(s) ? static_cast<size_t>(n) : 0);
    return out;
  };
  // Both once first, so that data loaded on first use counts for neither.
  ASSERT_EQ(reference(), ascii);
  ASSERT_TRUE(Url::parse("https://" + host + "/"));

  icu_allocations = 0;
  (void)reference();
  // exchange reads the count and clears it in one step, so the parse below starts again from zero.
  const long one_conversion = icu_allocations.exchange(0);
  auto url = Url::parse("https://" + host + "/");
  const long parse = icu_allocations.load();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->hostname(), ascii);
  // Guards the next line: had the hooks not been called, both counts would be zero and the
  // comparison would pass without proving anything.
  EXPECT_GT(one_conversion, 0);
  EXPECT_LE(parse, one_conversion);
}

// A mapping that expands one code point into a phrase (here 120 bytes into 1,560) outgrows the
// first guess of the output's size: the conversion runs again with room for all of it and
// reaches ICU's verdict on the whole, which refuses this phrase.
TEST(Url, HostsThatGrowPastTheFirstGuessAreConvertedWhole) {
  std::string host;
  for (int i = 0; i < 40; ++i)
    host += "\xEF\xB7\xBA"; // U+FDFA, a ligature of eighteen letters and spaces
  EXPECT_EQ(Url::parse_error("https://" + host + "/"), ParseError::IdnaError);
}

// The name of ICU's common library gives its major version, which its function names carry.
TEST(Url, IcuFileNamesGiveTheMajorVersion) {
  // A major of 0 means the name gives no version. Only the last part of the path counts, it must
  // start with exactly "libicuuc.so.", and the first number after that is taken, so "74.2" gives
  // 74. Letters after the number void it.
  struct Case {
    const char* file;
    int major;
  } cases[] = {
      {"libicuuc.so.72", 72},
      {"/usr/lib/x86_64-linux-gnu/libicuuc.so.76", 76},
      {"libicuuc.so.74.2", 74},
      {"/usr/lib64/libicuuc.so.78.1.0", 78},
      {"libicuuc.so", 0},
      {"libicuuc.so.", 0},
      {"libicuuc.so.72a", 0},
      {"libicui18n.so.72", 0},
      {"/opt/libicuuc.so.72/libfoo.so", 0},
      {"xlibicuuc.so.72", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(detail::icu_major_version(c.file), c.major);
  }
  // The ICU in use names its functions after the version in its file name.
  const detail::Icu* icu = detail::Icu::get();
  ASSERT_NE(icu, nullptr);
  EXPECT_EQ(detail::icu_major_version(icu->file()), icu->major_version());
  using GetVersion = void(UVersionInfo);
  auto* get_version = icu->function<GetVersion>("u_getVersion");
  ASSERT_NE(get_version, nullptr);
  UVersionInfo version{};
  get_version(version);
  // u_getVersion fills an array of four bytes whose first is the major version, so the loaded
  // library itself confirms the number read from its file name.
  EXPECT_EQ(version[0], icu->major_version());
  std::printf("ICU %d (%s)\n", icu->major_version(), icu->file().c_str());
}

TEST(Url, CopiesAreIndependent) {
  auto url = Url::parse("https://u:p@host:8080/p?q#f");
  ASSERT_TRUE(url);
  // Taken before the append, so that text or positions shared between the two would show up as a
  // change in the copy's href or in its components.
  Url copy = *url;
  url->append_query_pair("a", "b");
  EXPECT_EQ(copy.href(), "https://u:p@host:8080/p?q#f");
  EXPECT_EQ(copy.username(), "u");
  EXPECT_EQ(copy.password(), "p");
  EXPECT_EQ(copy.port(), "8080");
  EXPECT_EQ(url->search(), "?q&a=b");
  EXPECT_FALSE(copy == *url);
}

} // namespace
} // namespace corvane::url
