#include <gtest/gtest.h>

#include "shell/web_process/web_origin.hpp"
#include "shell/window.hpp"

using namespace corvane;

// The web process extension and the program must name an origin alike, or a page of the app
// would count as another site (or the other way round).
TEST(WebOrigin, TheWebProcessNamesOriginsAsTheProgramDoes) {
  const char* web[] = {
      "http://localhost:5173/app/page?q=1#top",
      "https://app.corvane.com.br/",
      "https://app.corvane.com.br:8443/x",
      "http://[::1]:5174/",
      "http://[::ffff:7f00:1]:5174/landing",
      "http://user:secret@example.com:8080/p",
      "http://xn--caf-dma.example/",
      "blob:http://localhost:5174/0b1c2d3e-aaaa-bbbb-cccc-0123456789ab",
      "blob:https://app.corvane.com.br/0b1c2d3e-aaaa-bbbb-cccc-0123456789ab",
  };
  for (const char* uri : web) {
    auto expected = shell::web_origin(uri);
    ASSERT_TRUE(expected) << uri;
    EXPECT_EQ(shell::web_process::web_origin(uri), *expected) << uri;
  }
  // The engine's canonical addresses carry no default port; an explicit one is the same origin.
  EXPECT_EQ(shell::web_process::web_origin("https://app.corvane.com.br:443/"),
            "https://app.corvane.com.br");

  const char* others[] = {
      "data:text/html,<p>x</p>",    "blob:null/0b1c2d3e",     "about:blank", "file:///etc/passwd",
      "mailto:someone@example.com", "corvane://login?code=x", "not a url"};
  for (const char* uri : others)
    EXPECT_EQ(shell::web_process::web_origin(uri), "") << uri;
}
