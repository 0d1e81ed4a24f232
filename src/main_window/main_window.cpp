#include "main_window/main_window.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "shell/opener/opener.hpp"
#include "shell/url_scheme/url_scheme.hpp"
#include "url/url.hpp"

#ifndef CORVANE_WEB_ORIGIN
#error "CORVANE_WEB_ORIGIN must be defined by the build"
#endif

namespace corvane::main_window {

std::string_view default_web_origin() noexcept {
  return CORVANE_WEB_ORIGIN;
}

std::string_view background_color() noexcept {
  return "#" CORVANE_BACKGROUND_RGB;
}

namespace {

// Where the path ends: at the query or the fragment, if there is one.
size_t path_end(std::string_view text) {
  return std::min(text.find_first_of("?#"), text.size());
}

} // namespace

std::string page_target() {
  std::string target(default_web_origin());
  // A value that is not valid text counts as unset.
  if (const char* v = std::getenv("CORVANE_URL"); v && g_utf8_validate(v, -1, nullptr))
    target = v;
  // The path's trailing "/": a query or a fragment is the site's and stays as it is.
  size_t end = path_end(target);
  size_t kept = end;
  while (kept > 0 && target[kept - 1] == '/')
    --kept;
  return target.erase(kept, end - kept);
}

std::string window_address(std::string_view target) {
  std::string address(target);
  // One character, not a string: GCC 12 at -O3 takes the string form for an overlapping copy.
  return address.insert(path_end(address), 1, '/');
}

std::string sign_in_scheme(const shell::Config& config) {
  if (const auto* settings = config.settings(shell::UrlScheme::kName)) {
    auto ptr = nlohmann::json::json_pointer("/desktop/schemes/0");
    if (settings->contains(ptr)) {
      const auto& v = settings->at(ptr);
      if (v.is_string())
        return v.get<std::string>();
    }
  }
  return "corvane";
}

shell::NavigationDecision navigation_policy(std::string_view target, std::string_view page_target) {
  using shell::NavigationDecision;
  auto u = url::Url::parse(target);
  if (!u)
    return NavigationDecision::Cancel;
  auto scheme = u->scheme();
  if (scheme == "about" || scheme == "data" || scheme == "blob")
    return NavigationDecision::Allow;
  // Opaque origins (file:, mailto:, custom schemes) are never the same origin as anything.
  if (auto page = url::Url::parse(page_target); page && u->same_origin(*page)) {
    return NavigationDecision::Allow;
  }
  if (scheme == "http" || scheme == "https")
    return NavigationDecision::OpenInBrowser;
  return NavigationDecision::Cancel;
}

Result<shell::WindowOptions> main_window_options(const shell::AppHandle& app) {
  std::string address = window_address(page_target());
  auto u = url::Url::parse(address);
  if (!u)
    return u.error();
  if (u->scheme() != "http" && u->scheme() != "https") {
    // "localhost:5173" parses, with the scheme "localhost", and would show a blank window.
    return fail("o endereço precisa começar com http:// ou https:// (esquema \"" +
                std::string(u->scheme()) + "\")");
  }
  shell::WindowOptions o;
  o.label = std::string(kMainLabel);
  o.url = u->href();
  o.title = "Corvane";
  o.width = 1280;
  o.height = 820;
  o.min_size = {960, 600};
  o.background = std::string(background_color());
  o.init_script = *app.state<PageScript>().text.lock();
  // The policy allows the page target's origin, whatever the path; so does the engine's side.
  o.own_origins = {u->origin().serialize()};
  // The page target is read at each decision, as everywhere else.
  o.on_navigation = [](const std::string& target) {
    return navigation_policy(target, page_target());
  };
  o.open_elsewhere = [app](const std::string& target) {
    if (auto* opener = app.try_facility<shell::Opener>())
      opener->open_url(target);
  };
  return o;
}

Result<shell::Window*> create_main_window(const shell::AppHandle& app) {
  auto options = main_window_options(app);
  if (!options) {
    std::fprintf(stderr, "CORVANE_URL inválida: %s\n", options.error().message.c_str());
    std::fflush(stderr);
    _exit(1);
  }
  return app.create_window(std::move(options).value());
}

} // namespace corvane::main_window
