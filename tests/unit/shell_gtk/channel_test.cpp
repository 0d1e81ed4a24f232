// The command channel as pages meet it: the program's own page calls its commands and always
// gets an answer; pages of other origins, frames, and pop-ups get no channel or are refused,
// whatever they reach for, and nothing of theirs reaches the program.
#include "fixture.hpp"
#include "shell/web_process/channel_protocol.hpp"

namespace corvane::shell::testing {
namespace {

// A page that calls `command` once and reports what its promise received.
std::string page_calling(const std::string& command) {
  return html("", R"(
    (async () => {
      while (!window.__corvaneIpc) await new Promise(r => setTimeout(r, 20));
      let got;
      try { got = {value: await window.__corvaneIpc.invoke()" +
                      js(command) + R"(, {})}; }
      catch (e) { got = {error: String(e)}; }
      report(Object.assign({event: 'called'}, got));
    })();)");
}

bool reached(const std::string& command) {
  const auto& seen = shell().invoked;
  return std::find(seen.begin(), seen.end(), command) != seen.end();
}

std::string refusal(const std::string& command) {
  return "Command " + command + std::string(kRefused);
}

// The page calls a command whose answer holds bytes that are not UTF-8 (a file name, say). The
// answer must arrive, with one U+FFFD for the bad byte.
TEST_F(ShellGtk, AnAnswerThatIsNotUtf8ReachesThePageRepaired) {
  shell().commands = [](Invocation& inv) {
    inv.responder().resolve(nlohmann::json(std::string("relat\xF3rio.pdf")));
  };
  shell().site->page("/", page_calling("odd_text"));
  open(shell().site->url("/"));
  auto called = shell().site->wait_report({{"event", "called"}});
  ASSERT_TRUE(called);
  EXPECT_EQ(called->value("value", ""), "relat\xEF\xBF\xBDrio.pdf") << *called;
}

// A command the permissions do not list is refused with the shell's own text, the page's
// promise settles, and the program never sees the call.
TEST_F(ShellGtk, ACommandOutsideThePermissionsIsRefused) {
  shell().site->page("/", page_calling("secret"));
  open(shell().site->url("/"));
  auto called = shell().site->wait_report({{"event", "called"}});
  ASSERT_TRUE(called);
  EXPECT_EQ(called->value("error", ""), refusal("secret")) << *called;
  EXPECT_FALSE(reached("secret"));
}

// Pages of another origin in the program's window are refused, though the window shows them
// and though their script dresses itself in the program's origin.
TEST_F(ShellGtk, PagesOfOtherOriginsAreRefusedWhateverOriginTheyClaim) {
  const std::string site = shell().site->origin();
  struct Case {
    std::string what;
    Server* server;
    std::string origin;
  };
  for (const Case& c :
       {Case{"another site", shell().third, shell().third->origin()},
        Case{"the same port under another host name", shell().site, shell().site_by_name}}) {
    SCOPED_TRACE(c.what);
    shell().invoked.clear();
    c.server->page("/forged", html("", "var own = " + js(site) + R"(;
      Object.defineProperty(window, 'origin', {get: function () { return own; }});
      try { Object.defineProperty(location, 'origin', {get: function () { return own; }}); }
      catch (e) {}
      try { document.domain = '127.0.0.1'; } catch (e) {}
      window.__corvaneIpc.invoke('probe', {}).then(
          v => report({event: 'called', claimed: self.origin, value: v}),
          e => report({event: 'called', claimed: self.origin, error: String(e)}));)"));
    Window& window = open(c.origin + "/forged", {}, {c.origin});
    auto called = c.server->wait_report({{"event", "called"}});
    ASSERT_TRUE(called);
    EXPECT_EQ(called->value("claimed", ""), site);
    EXPECT_EQ(called->value("error", ""), refusal("probe")) << *called;
    EXPECT_FALSE(reached("probe"));
    gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
    ASSERT_TRUE(wait_until([] { return !shell().app.has_window("main"); }));
    c.server->clear();
  }
}

// What a frame finds of the channel: its own global, its parent's and its top's, the shell's
// message handler, and the hand-over of the private link, asked for the way the top page's
// channel asks. It tells its parent, which reports for it.
std::string frame_probe(const std::string& kind) {
  return "<!doctype html><meta charset='utf-8'><script>(function () {"
         "var found = {};"
         "var probe = function (name, get) {"
         "  try { var ipc = get(); found[name] = ipc ? typeof ipc.invoke : 'absent'; }"
         "  catch (e) { found[name] = e.name; } };"
         "probe('own', function () { return window.__corvaneIpc; });"
         "probe('parent', function () { return window.parent.__corvaneIpc; });"
         "probe('top', function () { return window.top.__corvaneIpc; });"
         "probe('bridge', function () { return window.top.corvane; });"
         "var handlers = window.webkit && window.webkit.messageHandlers;"
         "found.handler = typeof (handlers && handlers.corvaneIpc);"
         "found.offered = false;"
         "document.addEventListener('corvane-ipc:offer', function (e) {"
         "  found.offered = true; e.preventDefault(); }, true);"
         "document.dispatchEvent(new CustomEvent('corvane-ipc:ask'));"
         "parent.postMessage({event: 'frame', kind: " +
         js(kind) +
         ", found: found}, '*');"
         "})();</script>";
}

std::string attribute(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '"')
      out += "&quot;";
    else if (ch == '&')
      out += "&amp;";
    else
      out += ch;
  }
  return out;
}

std::string data_url(std::string_view document) {
  gchar_ptr escaped(g_uri_escape_string(std::string(document).c_str(), nullptr, FALSE));
  return std::string("data:text/html;charset=utf-8,") + escaped.get();
}

// Frames of another site, with an opaque origin, or sandboxed on the program's own address get
// no channel and cannot reach their top document's; a blank frame of the program's own page gets
// neither the channel nor the window's script. The top page's channel works all along.
TEST_F(ShellGtk, FramesOfOtherOrOpaqueOriginsGetNoChannel) {
  Server& site = *shell().site;
  shell().other->page("/frame", frame_probe("cross-origin"));
  site.page("/sandboxed", frame_probe("sandboxed-same-address"));
  std::string frames = "<iframe src='" + shell().other->url("/frame") + "'></iframe>" +
                       "<iframe src=\"" + attribute(data_url(frame_probe("data"))) +
                       "\"></iframe>" + "<iframe sandbox='allow-scripts' srcdoc=\"" +
                       attribute(frame_probe("sandboxed")) + "\"></iframe>" +
                       "<iframe sandbox='allow-scripts' src='/sandboxed'></iframe>";
  shell().commands = [](Invocation& inv) { inv.responder().resolve("answered"); };
  site.page("/", html(frames, std::string(kRelay)));
  // The window's own script, which the program's pages get in their top document only.
  WebKitWebView* view = open(site.url("/"), "window.corvane = {};").web_view();
  for (const char* kind : {"cross-origin", "data", "sandboxed", "sandboxed-same-address"}) {
    SCOPED_TRACE(kind);
    auto frame = site.wait_report({{"event", "frame"}, {"kind", kind}});
    ASSERT_TRUE(frame);
    const auto& found = (*frame)["found"];
    EXPECT_EQ(found["own"], "absent") << *frame;
    for (const char* name : {"parent", "top", "bridge"})
      EXPECT_EQ(found[name], "SecurityError") << name << ": " << *frame;
    EXPECT_EQ(found["handler"], "undefined") << *frame;
    EXPECT_EQ(found["offered"], false) << *frame;
  }
  EXPECT_EQ(eval(view, R"((() => {
      var f = document.createElement('iframe');
      document.body.appendChild(f);
      return ['__corvaneIpc' in f.contentWindow, 'corvane' in f.contentWindow];
    })())"),
            nlohmann::json::parse("[false, false]"));
  EXPECT_EQ(eval(view, "window.__corvaneIpc.invoke('probe', {})"), "answered");
  EXPECT_EQ(shell().invoked, std::vector<std::string>{"probe"});
}

// A pop-up of the program's own page, with or without its opener, runs the opener's scripts but
// cannot reach the program as that window: no channel, or a refusal, and no call arrives.
TEST_F(ShellGtk, APopUpGetsNothingOfTheProgram) {
  for (const char* features : {"", "noopener"}) {
    SCOPED_TRACE(features);
    shell().site->page("/lone", html("", R"(
      var ipc = window.__corvaneIpc;
      (ipc ? ipc.invoke('probe', {}).then(v => ({ok: v}), e => ({error: String(e)}))
           : Promise.resolve('no channel')).then(outcome =>
        report({event: 'popup', opener: !!window.opener, outcome: outcome}));)"));
    shell().site->page("/", html(std::string(kButton),
                                 on_click("window.open('/lone', '_blank', " + js(features) + ");") +
                                     "report({event: 'load'});"));
    WebKitWebView* view = open(shell().site->url("/")).web_view();
    ASSERT_TRUE(shell().site->wait_report({{"event", "load"}}));
    click(view);
    auto popup = shell().site->wait_report({{"event", "popup"}});
    ASSERT_TRUE(popup);
    EXPECT_EQ((*popup)["opener"], std::string_view(features).empty()) << *popup;
    const auto& outcome = (*popup)["outcome"];
    const nlohmann::json refused = {{"error", refusal("probe")}};
    EXPECT_TRUE(outcome == "no channel" || outcome == refused) << *popup;
    EXPECT_FALSE(reached("probe"));
    TearDown();
    SetUp();
  }
}

// A call answered after its page has gone: the answer goes to that page or nowhere. The next
// page of the window, whose own call has the same number, gets its own answer only; and an
// answer to a window that has closed meanwhile is dropped.
TEST_F(ShellGtk, AnAnswerAfterItsPageHasGoneReachesNoOtherPage) {
  std::vector<Responder> held;
  shell().commands = [&held](Invocation& inv) { held.push_back(inv.take_responder()); };
  const std::string page = html("", R"(
      window.__corvaneIpc.invoke('probe', {}).then(
          v => report({event: 'answer', page: location.pathname, value: v}),
          e => report({event: 'answer', page: location.pathname, error: String(e)}));)");
  shell().site->page("/first", page);
  shell().site->page("/second", page);
  Window& window = open(shell().site->url("/first"));
  ASSERT_TRUE(wait_until([&] { return held.size() == 1; }));
  window.navigate(shell().site->url("/second"));
  ASSERT_TRUE(wait_until([&] { return held.size() == 2; }));
  held[0].resolve("for the first page");
  settle(1);
  held[1].resolve("for the second page");
  ASSERT_TRUE(shell().site->wait_report({{"event", "answer"}, {"page", "/second"}}));
  settle(0.5);
  std::vector<nlohmann::json> second;
  for (const auto& report : shell().site->reports()) {
    if (report.value("page", "") == "/second")
      second.push_back(report);
  }
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].value("value", ""), "for the second page") << second[0];

  // The window closes with a call pending; its answer, and a refusal, find no page.
  window.navigate(shell().site->url("/first"));
  ASSERT_TRUE(wait_until([&] { return held.size() == 3; }));
  gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
  ASSERT_TRUE(wait_until([] { return !shell().app.has_window("main"); }));
  held[2].resolve("for a closed window");
  held.clear();
  settle(0.5);
  shell().site->clear();
  shell().site->page("/first", page);
  shell().commands = [](Invocation& inv) { inv.responder().resolve("answered"); };
  open(shell().site->url("/first"));
  auto answer = shell().site->wait_report({{"event", "answer"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value("value", ""), "answered") << *answer;
}

// Channel messages that no page of the window's could have sent, as a web process that does
// not keep to the channel's form would send them: of another form, with a token the program
// never gave, or with none. Each is refused as no window's, and the page's own calls go on.
TEST_F(ShellGtk, ChannelMessagesOfNoPageOfTheWindowAreRefused) {
  shell().commands = [](Invocation& inv) { inv.responder().resolve("answered"); };
  shell().site->page("/", page_calling("probe"));
  WebKitWebView* view = open(shell().site->url("/")).web_view();
  ASSERT_TRUE(shell().site->wait_report({{"event", "called"}}));
  shell().invoked.clear();
  auto bytes = [](std::string_view text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  };
  const std::string origin = shell().site->origin();
  auto call = [&](const std::string& token) {
    return bytes(token + "\n" + origin + "\n{}\nprobe");
  };
  GVariant* messages[] = {
      g_variant_new("(ssss)", "", origin.c_str(), "{}", "probe"),
      call("0123456789abcdef0123456789abcdef"),
      call(""),
  };
  // Messages made here expect no reply, which the engine says when the program replies.
  static int replies = 0;
  replies = 0;
  guint quiet = g_log_set_handler(
      nullptr, G_LOG_LEVEL_CRITICAL,
      [](const gchar*, GLogLevelFlags, const gchar* text, gpointer) noexcept {
        if (std::string_view(text).find("webkit_user_message_send_reply") != std::string_view::npos)
          ++replies;
      },
      nullptr);
  for (GVariant* parameters : messages) {
    auto* message = webkit_user_message_new(web_process::kChannelCallMessage, parameters);
    g_object_ref_sink(message);
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "user-message-received", message, &handled);
    EXPECT_TRUE(handled);
    g_object_unref(message);
  }
  settle(0.3);
  g_log_remove_handler(nullptr, quiet);
  // Each was answered (refused) at once.
  EXPECT_EQ(replies, 3);
  EXPECT_TRUE(shell().invoked.empty());
  EXPECT_EQ(eval(view, "window.__corvaneIpc.invoke('probe', {})"), "answered");
  EXPECT_EQ(shell().invoked, std::vector<std::string>{"probe"});
}

} // namespace
} // namespace corvane::shell::testing
