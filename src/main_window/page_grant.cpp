#include "main_window/page_grant.hpp"

#include <cstdint>
#include <string>

#include "main_window/main_window.hpp"
#include "url/url.hpp"

namespace corvane::main_window {
namespace {

// The web application's development server: a loopback name, never a numeric address.
constexpr std::string_view kDevServerHost = "localhost";
constexpr std::uint16_t kDevServerPort = 5173;

} // namespace

shell::Grant main_window_pages() {
  shell::Grant grant{std::string(kMainLabel), true, {}};
  // An origin that does not parse stops the program before it starts (the configuration checks
  // it), so its pattern is never missed.
  if (auto web = url::Url::parse(default_web_origin()))
    grant.pages.push_back({"https", std::string(web->hostname()), web->port_number()});
  grant.pages.push_back({"http", std::string(kDevServerHost), kDevServerPort});
  return grant;
}

} // namespace corvane::main_window
