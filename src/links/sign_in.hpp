#pragma once
// The pure steps of a sign-in: reading the code out of a link, forming the redeem address and
// turning the API's answer or the transport's failure into an address or a failure detail.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http/http.hpp"
#include "url/url.hpp"

namespace corvane::links {

inline constexpr std::string_view kFailurePrefix = "Não consegui entrar com o código: ";

// The code of a sign-in link SCHEME://login?...code=VALUE...: the value of the first query pair
// named "code", form-urlencoded decoded. Absent for every other link.
std::optional<std::string> sign_in_code(std::string_view link, std::string_view scheme);

// CORVANE_API_URL when set and valid UTF-8 (empty included), else the page target; every
// trailing "/" removed.
std::string api_base_url(const std::optional<std::string>& api_url, std::string_view page_target);
// CORVANE_API_URL as the environment holds it now.
std::optional<std::string> api_url_from_environment();

// BASE/api/desktop/redeem with the pair code=CODE appended; the parser's description on failure.
Result<url::Url> redeem_endpoint(std::string_view base, std::string_view code);

// The address as a failure detail may show it: without its query, so that the code never
// leaves the request, and without user name and password.
std::string address_for_display(std::string_view address);

// The failure detail of a request that produced no answer.
std::string transport_failure_detail(const http::HttpError& error);

// The failure dialog's text: the prefix, then the detail. A detail longer than
// kMaxShownDetail characters is cut there and says so: the API chooses it, and a dialog would
// take a long while to lay out megabytes of text, keeping the window from answering meanwhile.
inline constexpr size_t kMaxShownDetail = 1000;
inline constexpr std::string_view kCutNote = "… (texto cortado)";
std::string failure_message(std::string_view detail);

// The address to load for an answer, or the failure detail.
Result<std::string> answer_outcome(long status, std::string_view body);

} // namespace corvane::links
