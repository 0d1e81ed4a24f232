// The error page: a main-frame load that fails shows the program's own page, which says why and
// for which address, and leaves once a retry succeeds; a load stopped on purpose shows none.
#include "fixture.hpp"

namespace corvane::shell::testing {
namespace {

constexpr std::string_view kHeading = "Não foi possível conectar ao Corvane";

std::string heading(WebKitWebView* view) {
  auto h = eval(view, "document.querySelector('h1') ? document.querySelector('h1').textContent "
                      ": ''");
  return h && h->is_string() ? h->get<std::string>() : "";
}

const char* view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// The app's page: it tells whether the window's scripts run in it again.
std::string app_page() {
  return html("<p>app</p>", "report({event: 'load', ipc: typeof window.__corvaneIpc, "
                            "href: location.href});");
}

TEST_F(ShellGtk, AFailedLoadShowsTheErrorPageUntilARetrySucceeds) {
  enum class Retry { ByItself, ByTheWindow, ByItsButton };
  struct Case {
    std::string what;
    Retry retry;
  };
  for (const Case& c : {Case{"by itself", Retry::ByItself},
                        Case{"by the window's retry, as a reload asks", Retry::ByTheWindow},
                        Case{"by its button", Retry::ByItsButton}}) {
    SCOPED_TRACE(c.what);
    Server down;
    down.stop();
    const std::string address = down.url("/");
    WebKitWebView* view = open(address, {}, {down.origin()}).web_view();
    ASSERT_TRUE(wait_until([&] { return heading(view) == kHeading; })) << heading(view);
    // The failed address stays the window's, and the page names its server and the reason.
    EXPECT_EQ(std::string(view_uri(view)), address);
    auto text = eval(view, "document.body.innerText");
    ASSERT_TRUE(text && text->is_string());
    const std::string host = "127.0.0.1:" + std::to_string(down.port());
    EXPECT_NE(text->get<std::string>().find("O servidor " + host +
                                            " recusou a conexão. Ele pode estar fora do ar."),
              std::string::npos)
        << *text;
    EXPECT_EQ(eval(view, "document.getElementById('retry').textContent"), "Tentar novamente");
    // It is the program's own page: no script of the window runs in it.
    EXPECT_EQ(eval(view, "typeof window.__corvaneIpc"), "undefined");

    down.page("/", app_page());
    ASSERT_TRUE(down.resume());
    switch (c.retry) {
    case Retry::ByItself:
      break;
    case Retry::ByTheWindow:
      EXPECT_TRUE(shell().app.window("main")->retry_failed_load());
      break;
    case Retry::ByItsButton: {
      auto where = eval(view, "(() => { const r = document.getElementById('retry')"
                              ".getBoundingClientRect(); return [r.x + r.width / 2, "
                              "r.y + r.height / 2]; })()");
      ASSERT_TRUE(where && where->is_array());
      click(view, (*where)[0].get<double>(), (*where)[1].get<double>());
      break;
    }
    }
    // Retries back off from four seconds.
    auto load = down.wait_report({{"event", "load"}}, 20);
    ASSERT_TRUE(load);
    EXPECT_EQ((*load)["ipc"], "object") << *load;
    EXPECT_EQ((*load)["href"], address);
    EXPECT_EQ(heading(view), "");
    EXPECT_FALSE(shell().app.window("main")->retry_failed_load());
    settle(0.5);
    EXPECT_EQ(down.requests("/"), 1);
    TearDown();
    SetUp();
  }
}

// Loads that the policy, the person or a download ended, and a frame that failed, leave the
// program's page as it was.
TEST_F(ShellGtk, ALoadStoppedOnPurposeShowsNoErrorPage) {
  Server& site = *shell().site;
  struct Case {
    std::string what;
    std::string script;                         // run in the page
    std::function<void(WebKitWebView*)> person; // then this
    std::function<void()> check;                // and what else must hold
  };
  Server down;
  down.stop();
  const std::vector<Case> cases = {
      {"another site's address, refused by the policy",
       "location.href = " + js(shell().other->url("/fora")) + ";", nullptr,
       [&] {
         EXPECT_EQ(opened_in_browser(), std::vector<std::string>{shell().other->url("/fora")});
       }},
      {"a load the person stopped", "location.href = '/slow';",
       [&](WebKitWebView* view) {
         ASSERT_TRUE(wait_until([&] { return site.requests("/slow") == 1; }));
         webkit_web_view_stop_loading(view);
       },
       nullptr},
      {"a file, refused as a download", "location.href = '/file';", nullptr,
       [] { EXPECT_EQ(shell().downloads_asked.size(), 1u); }},
      {"a frame whose server is down",
       "var f = document.createElement('iframe'); f.src = " + js(down.url("/")) +
           "; document.body.appendChild(f);",
       nullptr, nullptr},
  };
  site.page("/", html("<p>app</p>", "var n = 0; setInterval(function () { n++; }, 100);"
                                    "report({event: 'load'});"));
  // Never answered.
  site.route("/slow", [](SoupServerMessage* msg) { soup_server_message_pause(msg); });
  site.route("/file", [](SoupServerMessage* msg) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                 "Content-Disposition", "attachment; filename=\"a.pdf\"");
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "application/pdf", SOUP_MEMORY_STATIC, "%PDF", 4);
  });
  // Each case in a window of its own, all at once.
  std::vector<WebKitWebView*> views;
  for (size_t i = 0; i < cases.size(); ++i)
    views.push_back(open(site.url("/"), {}, {}, "main-" + std::to_string(i)).web_view());
  ASSERT_TRUE(wait_until([&] {
    int loads = 0;
    for (const auto& r : site.reports())
      loads += r.value("event", "") == "load";
    return loads == static_cast<int>(cases.size());
  }));
  std::vector<int> before;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto n = eval(views[i], "n");
    ASSERT_TRUE(n);
    before.push_back(n->get<int>());
    eval(views[i], "setTimeout(() => { " + cases[i].script + " }, 0)");
    if (cases[i].person)
      cases[i].person(views[i]);
  }
  settle(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(heading(views[i]), "");
    EXPECT_EQ(eval(views[i], "location.href"), site.url("/"));
    auto after = eval(views[i], "n");
    ASSERT_TRUE(after);
    EXPECT_GE(after->get<int>(), before[i] + 3);
    EXPECT_EQ(std::string(view_uri(views[i])), site.url("/"));
    if (cases[i].check)
      cases[i].check();
  }
}

} // namespace
} // namespace corvane::shell::testing
