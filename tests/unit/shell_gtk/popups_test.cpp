// Pop-ups: the program's own page opens a window only for an action of the person, one window
// per action; a frame of another site gets no window of the program, its web addresses go to
// the browser, and it cannot take the window away from the program's page.
#include <algorithm>

#include "fixture.hpp"

namespace corvane::shell::testing {
namespace {

constexpr int kFlood = 50;

// Pages /x0 ... report that they were shown.
void serve_numbered_pages(Server& server) {
  for (int i = 0; i < kFlood; ++i) {
    server.page("/x" + std::to_string(i),
                html("", "report({event: 'shown', at: " + std::to_string(i) + "});"));
  }
}

int requested_numbered_pages(const Server& server) {
  int n = 0;
  for (int i = 0; i < kFlood; ++i)
    n += server.requests("/x" + std::to_string(i));
  return n;
}

std::string flood(std::string_view address) {
  return "var opened = 0; for (var i = 0; i < " + std::to_string(kFlood) +
         "; i++) if (window.open(" + std::string(address) + ")) opened++;" +
         "report({event: 'opened', count: opened});";
}

TEST_F(ShellGtk, OneActionOfThePersonOpensOneWindow) {
  Server& site = *shell().site;
  serve_numbered_pages(site);
  site.page("/", html(kButton, on_click(flood("'/x' + i")) + "report({event: 'load'});"));
  WebKitWebView* view = open(site.url("/")).web_view();
  ASSERT_TRUE(site.wait_report({{"event", "load"}}));
  click(view);
  auto opened = site.wait_report({{"event", "opened"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["count"], 1);
  EXPECT_TRUE(site.wait_report({{"event", "shown"}, {"at", 0}}));
  EXPECT_TRUE(wait_until([] { return windows().size() == 2; })) << windows().size();
  settle(1);
  EXPECT_EQ(windows().size(), 2u);
  EXPECT_EQ(requested_numbered_pages(site), 1);
  EXPECT_EQ(site.requests("/x0"), 1);
}

TEST_F(ShellGtk, WithoutAnActionOfThePersonNoWindowOpens) {
  Server& site = *shell().site;
  serve_numbered_pages(site);
  site.page("/", html("", flood("'/x' + i")));
  open(site.url("/"));
  auto opened = site.wait_report({{"event", "opened"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["count"], 0);
  settle(1);
  EXPECT_EQ(windows().size(), 1u);
  EXPECT_EQ(requested_numbered_pages(site), 0);
  EXPECT_TRUE(shell().elsewhere.empty());
}

// A frame of another site fills the program's page; the person clicks in it, and it tries to
// get a window of its own or to send the window away.
TEST_F(ShellGtk, AFrameOfAnotherSiteGetsNoWindowAndCannotLeaveTheApp) {
  Server& site = *shell().site;
  Server& other = *shell().other;
  const std::string fake = "<title>Corvane</title><p>Entre de novo</p><input type=password>";
  struct Case {
    std::string what;
    std::string script;
    std::vector<std::string> browser; // what the browser receives
  };
  const std::vector<Case> cases = {
      // A window of its own, filled with a fake sign-in form.
      {"empty window", "var w = window.open(''); if (w) w.document.write(" + js(fake) + ");", {}},
      {"blank window",
       "var w = window.open('about:blank', 'pagamento', 'width=600,height=400');"
       "if (w) w.document.write(" +
           js(fake) + ");",
       {}},
      {"flood", "for (var i = 0; i < 50; i++) window.open('');", {}},
      // A window of the app's own address, or of the frame's own site: both go to the browser.
      {"app address", "window.open(" + js(site.url("/popup")) + ");", {site.url("/popup")}},
      {"own site", "window.open(" + js(other.url("/phish")) + ");", {other.url("/phish")}},
      // The window sent to an empty page, now or later.
      {"blank top", "top.location = 'about:blank';", {}},
      {"blank top later", "setTimeout(function () { top.location = 'about:blank'; }, 300);", {}},
  };
  // Each case in a window of its own, all at once.
  other.page("/phish", html(fake));
  site.page("/popup", html("", "report({event: 'popup-shown'});"));
  std::vector<WebKitWebView*> views;
  std::vector<std::string> browser;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    other.page("/widget" + n, html(kButton, on_click("report({event: 'clicked', at: " + n + "});" +
                                                     cases[i].script) +
                                                "report({event: 'widget', at: " + n + "});"));
    site.page("/" + n, html("<iframe src='" + other.url("/widget" + n) +
                                "' style='position:fixed;left:0;top:0;width:100%;height:100%;"
                                "border:0'></iframe>",
                            "var n = 0; setInterval(function () { n++; }, 100);"));
    views.push_back(open(site.url("/" + n), {}, {}, "main-" + n).web_view());
    browser.insert(browser.end(), cases[i].browser.begin(), cases[i].browser.end());
  }
  std::vector<int> before;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(other.wait_report({{"event", "widget"}, {"at", i}}));
    auto n = eval(views[i], "n");
    ASSERT_TRUE(n);
    before.push_back(n->get<int>());
    click(views[i]);
    ASSERT_TRUE(other.wait_report({{"event", "clicked"}, {"at", i}}));
  }
  EXPECT_TRUE(wait_until([&] { return opened_in_browser().size() >= browser.size(); }));
  // Long enough for an attempt to send a window away, and for the way back, to be over.
  settle(1.5);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The same document of the program still runs in the window.
    EXPECT_EQ(eval(views[i], "location.href"), site.url("/" + std::to_string(i)));
    auto after = eval(views[i], "n");
    ASSERT_TRUE(after);
    EXPECT_GE(after->get<int>(), before[i] + 3);
  }
  EXPECT_EQ(windows().size(), cases.size());
  auto opened = opened_in_browser();
  std::sort(opened.begin(), opened.end());
  std::sort(browser.begin(), browser.end());
  EXPECT_EQ(opened, browser);
  EXPECT_EQ(site.requests("/popup"), 0);
}

// The common pattern: an empty window opened during the click, its address set later. Another
// site's address goes to the browser, and the empty window closes.
TEST_F(ShellGtk, AnEmptyPopUpSentToAnotherSiteGoesToTheBrowserAndCloses) {
  Server& site = *shell().site;
  const std::string target = shell().other->url("/elsewhere");
  site.page("/", html(kButton, on_click("var w = window.open(''); setTimeout(function () {"
                                        " w.location = " +
                                        js(target) + "; }, 100);") +
                                   "report({event: 'load'});"));
  WebKitWebView* view = open(site.url("/")).web_view();
  ASSERT_TRUE(site.wait_report({{"event", "load"}}));
  click(view);
  EXPECT_TRUE(wait_until([] { return windows().size() == 2; }));
  EXPECT_TRUE(wait_until([] { return !opened_in_browser().empty(); }));
  EXPECT_EQ(opened_in_browser(), std::vector<std::string>{target});
  EXPECT_TRUE(wait_until([] { return windows().size() == 1; })) << "the empty pop-up stayed";
  EXPECT_EQ(shell().other->requests("/elsewhere"), 0);
}

} // namespace
} // namespace corvane::shell::testing
