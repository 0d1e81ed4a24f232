#include "links/links.hpp"

#include <utility>

#include "http/http.hpp"
#include "links/sign_in.hpp"
#include "main_window/main_window.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "shell/opener/opener.hpp"
#include "shell/url_scheme/url_scheme.hpp"
#include "shell/window.hpp"
#include "url/url.hpp"

namespace corvane::links {

namespace {

// The open-link listener: the notification's list is used whole or not at all.
void on_new_links(const shell::AppHandle& app, const nlohmann::json& links) {
  if (!links.is_array())
    return;
  std::vector<std::string> urls;
  for (const auto& l : links) {
    if (!l.is_string() || !url::Url::parse(l.get_ref<const std::string&>()))
      return;
    urls.push_back(l.get<std::string>());
  }
  for (const auto& u : urls)
    handle_link(app, u);
}

void show_failure(const shell::AppHandle& app, std::string detail) {
  std::string text = failure_message(detail);
  app.facility<shell::Dialogs>().message("Corvane", std::move(text), shell::MessageKind::Error);
}

void show_signed_in_page(const shell::AppHandle& app, std::string address) {
  app.post([app, address = std::move(address)] {
    // The answer is the API's to choose, so it is held to the window's own rule: pages of the
    // web app load here, other web addresses open in the browser, anything else goes nowhere.
    switch (main_window::navigation_policy(address, main_window::page_target())) {
    case shell::NavigationDecision::Allow:
      break;
    case shell::NavigationDecision::OpenInBrowser:
      if (auto* opener = app.try_facility<shell::Opener>())
        opener->open_url(url::Url::parse(address)->href());
      return;
    case shell::NavigationDecision::Cancel:
      return;
    }
    // Closed while the code was being redeemed: the person asked to sign in, and the code is
    // spent, so the window opens again on the signed-in page.
    shell::Window* w = app.window(main_window::kMainLabel);
    if (!w) {
      auto created = main_window::create_main_window(app);
      w = created ? *created : nullptr;
    }
    if (w) {
      w->navigate(address);
      w->focus();
    }
  });
}

// `alive` holds the program open until the exchange ends, so a link whose hand-over the
// program accepted is redeemed although the person closes the window meanwhile (the exchange
// then opens it again).
shell::Task exchange(shell::AppHandle app, std::string code,
                     [[maybe_unused]] shell::KeepAlive alive) {
  // The window must exist before the request goes out. Only creating it waits for the main
  // thread, which may be busy for a while (another exchange's dialog being laid out).
  if (!app.has_window(main_window::kMainLabel)) {
    bool have_window = app.call_on_main([&app] {
      return app.window(main_window::kMainLabel) != nullptr ||
             main_window::create_main_window(app).ok();
    });
    if (!have_window)
      co_return;
  }

  auto endpoint =
      redeem_endpoint(api_base_url(api_url_from_environment(), main_window::page_target()), code);
  if (!endpoint) {
    show_failure(app, endpoint.error().message);
    co_return;
  }
  std::string address = endpoint->href();
  auto fetch = app.tasks().blocking([address] {
    http::Request request;
    request.url = address;
    request.max_redirects = 10;
    return http::get(request);
  });
  auto response = co_await fetch;
  // A body that breaks off after the status counts as an unreadable body, so the answer is
  // judged by its status alone.
  bool body_failed = !response && response.error().kind == http::HttpError::Kind::Body &&
                     response.error().status != 0;
  if (!response && !body_failed) {
    show_failure(app, transport_failure_detail(response.error()));
    co_return;
  }
  auto outcome = body_failed ? answer_outcome(response.error().status, {})
                             : answer_outcome(response->status, response->body);
  if (outcome) {
    show_signed_in_page(app, std::move(outcome).value());
  } else {
    show_failure(app, std::move(outcome).error().message);
  }
}

} // namespace

void startup_wiring(const shell::AppHandle& app) {
  auto& schemes = app.facility<shell::UrlScheme>();
  // The desktop tools take a while and the outcome is not used, so the first page does not
  // wait for them.
  app.tasks().spawn_blocking([app] {
    if (auto s = app.facility<shell::UrlScheme>().register_all(); !s)
      g_debug("registering the link handler with the desktop failed: %s",
              s.error().message.c_str());
  });
  // Links that arrived before this point, the launch's own first, are all routed in order: a
  // hand-over racing the start-up must not replace the launch's own sign-in link.
  auto links =
      schemes.subscribe_and_read([app](const nlohmann::json& links) { on_new_links(app, links); });
  if (links) {
    for (const auto& l : *links)
      handle_link(app, l);
  }
}

void on_second_launch(const shell::AppHandle& app, std::vector<std::string>, std::string) {
  app.post([app] {
    if (auto* w = app.window(main_window::kMainLabel)) {
      w->unminimize();
      w->focus();
    }
  });
}

void handle_link(const shell::AppHandle& app, const std::string& url) {
  auto code = sign_in_code(url, main_window::sign_in_scheme(app.config()));
  if (!code) {
    // The link itself may carry a code of another form: it is not written out.
    g_debug("a link that is not a sign-in link was ignored");
    return;
  }
  start_exchange(app, std::move(*code));
}

void start_exchange(const shell::AppHandle& app, std::string code) {
  shell::KeepAlive alive = app.keep_alive();
  if (!alive) {
    g_debug("a sign-in link arrived while the program ends; it is not redeemed");
    return;
  }
  app.tasks().spawn(exchange(app, std::move(code), std::move(alive)));
}

} // namespace corvane::links
