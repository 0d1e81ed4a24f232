#include "links/sign_in.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace corvane::links {

std::optional<std::string> sign_in_code(std::string_view link, std::string_view scheme) {
  auto u = url::Url::parse(link);
  if (!u)
    return std::nullopt;
  if (u->scheme() != scheme)
    return std::nullopt;
  // A custom scheme keeps the host's letter case, so "LOGIN" is another host.
  if (!u->has_host() || u->hostname() != "login")
    return std::nullopt;
  auto query = u->query();
  if (!query)
    return std::nullopt;
  for (auto& [name, value] : url::parse_form_urlencoded(*query)) {
    if (name == "code")
      return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::string> api_url_from_environment() {
  const char* v = std::getenv("CORVANE_API_URL");
  if (!v || !g_utf8_validate(v, -1, nullptr))
    return std::nullopt;
  return std::string(v);
}

std::string api_base_url(const std::optional<std::string>& api_url, std::string_view page_target) {
  std::string base = api_url ? *api_url : std::string(page_target);
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

Result<url::Url> redeem_endpoint(std::string_view base, std::string_view code) {
  auto u = url::Url::parse(std::string(base) + "/api/desktop/redeem");
  if (!u)
    return u.error();
  u->append_query_pair("code", code);
  return std::move(u).value();
}

std::string address_for_display(std::string_view address) {
  // Credentials in the address are as secret as the code.
  std::string shown(address);
  if (auto u = url::Url::parse(address); u && (!u->username().empty() || !u->password().empty())) {
    auto start = shown.find("://");
    auto at = start == std::string::npos ? std::string::npos : shown.find('@', start + 3);
    if (at != std::string::npos)
      shown.erase(start + 3, at + 1 - (start + 3));
  }
  address = shown;
  // In a serialised URL the first "?" before any "#" starts the query: other components
  // percent-encode it.
  auto hash = address.find('#');
  auto question = address.substr(0, hash).find('?');
  if (question == std::string_view::npos)
    return std::string(address);
  std::string out(address.substr(0, question));
  if (hash != std::string_view::npos)
    out += address.substr(hash);
  return out;
}

std::string transport_failure_detail(const http::HttpError& error) {
  std::string what;
  switch (error.kind) {
  case http::HttpError::Kind::Builder:
    what = "builder error";
    break;
  case http::HttpError::Kind::Redirect:
    what = "error following redirect";
    break;
  // A body that breaks off is judged by its status (see the exchange); this text is only for
  // a response whose status the client never read.
  case http::HttpError::Kind::Send:
  case http::HttpError::Kind::Body:
    what = "error sending request";
    break;
  }
  if (!error.url.empty())
    what += " for url (" + address_for_display(error.url) + ")";
  return what;
}

std::string failure_message(std::string_view detail) {
  std::string text(kFailurePrefix);
  size_t end = 0;
  size_t characters = 0;
  // Counted in characters, so the cut never splits one.
  while (end < detail.size() && characters < kMaxShownDetail) {
    ++end;
    while (end < detail.size() && (static_cast<unsigned char>(detail[end]) & 0xC0) == 0x80)
      ++end;
    ++characters;
  }
  text += detail.substr(0, end);
  if (end < detail.size())
    text += kCutNote;
  return text;
}

Result<std::string> answer_outcome(long status, std::string_view body) {
  // An unreadable body counts as JSON null, which has neither member.
  auto json = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json* url_member = nullptr;
  const nlohmann::json* error_member = nullptr;
  if (json.is_object()) {
    if (auto it = json.find("url"); it != json.end() && it->is_string())
      url_member = &*it;
    if (auto it = json.find("error"); it != json.end() && it->is_string())
      error_member = &*it;
  }
  if (status >= 200 && status <= 299 && url_member) {
    auto address = url::Url::parse(url_member->get_ref<const std::string&>());
    if (!address)
      return address.error();
    return address->href();
  }
  if (error_member)
    return fail(error_member->get<std::string>());
  return fail("HTTP " + std::to_string(status) + " " + std::string(http::reason_phrase(status)));
}

} // namespace corvane::links
