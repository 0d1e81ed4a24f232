#include <gtest/gtest.h>

#include "main_window/main_window.hpp"

using namespace corvane;
using shell::NavigationDecision;

// The whole policy, one row per case it tells apart: its answer depends on the address and the
// page target alone.
TEST(NavigationPolicy, DecidesByOriginAndScheme) {
  constexpr const char* kApp = "https://app.corvane.com.br";
  struct Case {
    const char* target;
    const char* page_target;
    NavigationDecision decision;
  };
  const Case cases[] = {
      // The page target's origin, whatever the path, query or fragment: it loads.
      {"https://app.corvane.com.br/any/where?x#y", kApp, NavigationDecision::Allow},
      {"https://app.corvane.com.br:443/", kApp, NavigationDecision::Allow}, // the default port
      {"http://localhost:5173/other", "http://localhost:5173/app", NavigationDecision::Allow},
      // Web addresses of any other origin (scheme, port or host): the browser.
      {"http://app.corvane.com.br/", kApp, NavigationDecision::OpenInBrowser},
      {"https://app.corvane.com.br:8443/", kApp, NavigationDecision::OpenInBrowser},
      {"https://example.org/", kApp, NavigationDecision::OpenInBrowser},
      {"https://example.org/", "not a url", NavigationDecision::OpenInBrowser}, // no page origin
      // The engine's own documents load, whoever made them.
      {"about:blank", kApp, NavigationDecision::Allow},
      {"data:text/html,hi", kApp, NavigationDecision::Allow},
      {"blob:https://app.corvane.com.br/1234", kApp, NavigationDecision::Allow},
      {"blob:https://example.org/1234", kApp, NavigationDecision::Allow},
      // Anything else goes nowhere: other schemes, opaque origins, unparsable addresses.
      {"mailto:a@b.c", kApp, NavigationDecision::Cancel},
      {"corvane://login?code=1", kApp, NavigationDecision::Cancel},
      {"file:///etc/passwd", "file:///etc", NavigationDecision::Cancel}, // file origins are opaque
      {"javascript:alert(1)", kApp, NavigationDecision::Cancel},
      {"http://[::1", kApp, NavigationDecision::Cancel},
      {"", kApp, NavigationDecision::Cancel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(main_window::navigation_policy(c.target, c.page_target), c.decision)
        << c.target << " on " << c.page_target;
  }
}
