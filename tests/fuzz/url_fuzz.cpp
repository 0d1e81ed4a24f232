// Parses arbitrary bytes as a URL, alone and against a base taken from the same input, and checks
// the properties that the rest of the program relies on: a serialisation reads back as itself,
// the components put together give the serialisation, and form-urlencoded data survives a round
// trip through its own writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using corvane::url::Url;

void check(bool condition) {
  if (!condition)
    std::abort();
}

std::string rebuild(const Url& url) {
  std::string s(url.protocol());
  if (url.has_host()) {
    s += "//";
    if (!url.username().empty() || !url.password().empty()) {
      s += url.username();
      if (!url.password().empty()) {
        s += ':';
        s += url.password();
      }
      s += '@';
    }
    s += url.host();
  } else if (!url.has_opaque_path() && url.pathname().substr(0, 2) == "//") {
    s += "/.";
  }
  s += url.pathname();
  if (auto q = url.query()) {
    s += '?';
    s += *q;
  }
  if (auto f = url.fragment()) {
    s += '#';
    s += *f;
  }
  return s;
}

void check_url(const Url& url) {
  auto again = Url::parse(url.href());
  check(again.ok());
  check(again->href() == url.href());
  check(rebuild(url) == url.href());
  auto origin = url.origin();
  check(origin.opaque || origin.same_origin(again->origin()));

  Url appended = url;
  appended.append_query_pair("code", url.href().substr(0, 8));
  auto reread = Url::parse(appended.href());
  check(reread.ok());
  check(reread->href() == appended.href());
  check(rebuild(appended) == appended.href());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Everything after the first NUL byte, when there is one, is the base.
  size_t split = bytes.find('\0');
  std::string_view input = bytes.substr(0, split);

  if (auto url = Url::parse(bytes))
    check_url(*url);
  if (split != std::string_view::npos) {
    if (auto base = Url::parse(bytes.substr(split + 1))) {
      check_url(*base);
      if (auto url = Url::parse(input, &*base)) {
        check_url(*url);
        check(url->same_origin(*base) == url->origin().same_origin(base->origin()));
      }
    }
  }

  auto pairs = corvane::url::parse_form_urlencoded(input);
  check(corvane::url::parse_form_urlencoded(corvane::url::serialize_form_urlencoded(pairs)) ==
        pairs);
  return 0;
}
