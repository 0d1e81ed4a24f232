/*
 * Opens the main window and decides what happens to each address it tries to navigate to.
 * create_main_window settles the page address, fills the sign-in scheme into the bridge script and
 * installs navigation_policy as the window's callback. That callback classifies the target against
 * page_target(), which reads CORVANE_URL again on each call, so the variable must keep its value
 * while the window lives.
 */
#include "app/main_window.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/config.hpp"
#include "url/url.hpp"
#include "bridge/bridge.hpp"
#include "shell/opener/opener.hpp"

namespace corvane::app {

// Strips all trailing slashes, so callers can append exactly one. An empty CORVANE_URL counts as
// set and leaves an empty target.
std::string page_target() {
  std::string target(default_web_origin());
  // A value that is not valid text counts as unset.
  if (const char* v = std::getenv("CORVANE_URL"); v && g_utf8_validate(v, -1, nullptr)) target = v;
  while (!target.empty() && target.back() == '/') target.pop_back();
  return target;
}

// Takes the first configured scheme. Missing settings, a missing path or a value that is not a
// string all lead to the fallback; contains() comes first because at() throws on a missing path.
std::string sign_in_scheme(const shell::Config& config) {
  if (const auto* settings = config.settings(kUrlSchemeFacility)) {
    auto ptr = nlohmann::json::json_pointer("/desktop/schemes/0");
    if (settings->contains(ptr)) {
      const auto& v = settings->at(ptr);
      if (v.is_string()) return v.get<std::string>();
    }
  }
  return "corvane";
}

// The order of the tests matters: a same-origin page must be allowed before the http and https
// test sends it to the browser. With the page on port 5173, another path on that port stays in the
// window, the same host on port 8080 goes to the browser, and a mailto: link is cancelled.
NavigationAction classify_navigation(std::string_view target, std::string_view page_target) {
  auto u = url::Url::parse(target);
  if (!u) return NavigationAction::Cancel;
  auto scheme = u->scheme();
  if (scheme == "about" || scheme == "data" || scheme == "blob") return NavigationAction::Allow;
  // Opaque origins (file:, mailto:, custom schemes) are never the same origin as anything.
  if (auto page = url::Url::parse(page_target); page && u->same_origin(*page)) {
    return NavigationAction::Allow;
  }
  if (scheme == "http" || scheme == "https") return NavigationAction::OpenInBrowser;
  return NavigationAction::Cancel;
}

shell::NavigationDecision navigation_policy(const shell::AppHandle& app, const std::string& target) {
  switch (classify_navigation(target, page_target())) {
    case NavigationAction::Allow:
      return shell::NavigationDecision::Allow;
    case NavigationAction::OpenInBrowser:
      if (auto* opener = app.try_facility<shell::Opener>()) {
        // The result can be dereferenced because OpenInBrowser is returned only for a target that
        // has already parsed. Without an opener the navigation is still cancelled and nothing
        // opens.
        opener->open_url(url::Url::parse(target)->href());
      }
      return shell::NavigationDecision::Cancel;
    case NavigationAction::Cancel:
      break;
  }
  return shell::NavigationDecision::Cancel;
}

Result<shell::Window*> create_main_window(const shell::AppHandle& app) {
  std::string address = page_target() + "/";
  auto u = url::Url::parse(address);
  std::string problem;
  if (!u) {
    problem = u.error().message;
  } else if (u->scheme() != "http" && u->scheme() != "https") {
    // "localhost:5173" parses, with the scheme "localhost", and would show a blank window.
    problem = "o endereço precisa começar com http:// ou https:// (esquema \"" +
              std::string(u->scheme()) + "\")";
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "CORVANE_URL inválida: %s\n", problem.c_str());
    // _exit skips the flushing of stdio buffers, so the message has to be pushed out first.
    std::fflush(stderr);
    _exit(1);
  }
  std::string script;
  script = std::string(bridge::script());
  std::string scheme = sign_in_scheme(app.config());
  // 18 is the length of the placeholder and must change with it. The search resumes after the
  // inserted text: with "corvane", a match at 100 continues at 107, so a scheme that held the
  // placeholder could not loop forever.
  for (size_t at = 0; (at = script.find("__CORVANE_SCHEME__", at)) != std::string::npos;) {
    script.replace(at, 18, scheme);
    at += scheme.size();
  }
  shell::WindowOptions o;
  o.label = std::string(kMainLabel);
  o.url = u->href();
  o.title = "Corvane";
  o.width = 1280;
  o.height = 820;
  o.min_size = {960, 600};
  o.background = std::string(background_color());
  o.init_script = std::move(script);
  // The policy allows the page target's origin, whatever the path; so does the engine's side.
  o.own_origins = {u->origin().serialize()};
  // The handle is captured by value because the callback runs after this function's reference
  // parameter is gone.
  o.on_navigation = [app](const std::string& target) { return navigation_policy(app, target); };
  return app.create_window(std::move(o));
}

}  // namespace corvane::app
