#pragma once
// The shell in-process, as the web engine's own view tests run: one application per process, a
// real GTK window and web view for each case against loopback servers, under Xvfb. The cases run
// one after another inside the application's event loop (main.cpp); each opens its window,
// drives it as a page or a person would, waits for what it expects with a deadline, and the
// fixture closes what it opened.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/downloads.hpp"
#include "shell/window.hpp"

namespace corvane::shell::testing {

// A loopback HTTP server on the main context: pages and handlers by path, the reports that
// pages POST to "/__report" (see kReport), and how often each path was asked for.
class Server {
public:
  using Handler = std::function<void(SoupServerMessage*)>;

  // Listens on a free port of 127.0.0.1, or of `host` when given ("localhost" is another origin
  // on the same machine).
  explicit Server(std::string host = "127.0.0.1");
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& origin() const noexcept { return origin_; } // "http://host:port"
  std::string url(std::string_view path) const { return origin_ + std::string(path); }
  int port() const noexcept { return port_; }

  void page(std::string path, std::string html);
  void route(std::string path, Handler handler);
  int requests(std::string_view path) const;
  const std::vector<nlohmann::json>& reports() const noexcept { return reports_; }
  // The first report whose members include all of `want`'s, once one arrives.
  std::optional<nlohmann::json> wait_report(const nlohmann::json& want, double seconds = 30);
  void clear();

  // Stops listening (connections are refused) and listens on the same port again.
  void stop();
  bool resume();

private:
  static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                    gpointer self) noexcept;
  bool listen();
  SoupServer* server_;
  std::string host_;
  int port_ = 0;
  std::string origin_;
  std::map<std::string, Handler, std::less<>> routes_;
  std::map<std::string, int, std::less<>> counts_;
  std::vector<nlohmann::json> reports_;
};

// A page's way to report to its own server: `report({...})`. Frames with an opaque origin post
// to their parent instead, which reports for them (kRelay).
inline constexpr std::string_view kReport =
    "window.report = function (d) { return fetch('/__report', {method: 'POST', "
    "body: JSON.stringify(d), headers: {'Content-Type': 'text/plain'}}); };";
inline constexpr std::string_view kRelay =
    "window.addEventListener('message', function (e) { if (e.data && e.data.event) "
    "report(e.data); });";
// A document with kReport, `body` and `script`.
std::string html(std::string_view body, std::string_view script = {},
                 std::string_view title = "e2e");
// A button that fills the page, so a click anywhere is the person's action on it.
inline constexpr std::string_view kButton =
    "<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>abrir</button>";
// Script that runs `action` when the person clicks kButton.
std::string on_click(std::string_view action);

// A JSON string literal for `text`, for script built in a test.
std::string js(std::string_view text);

// Runs the main loop until `done` holds or `seconds` pass; returns whether it held.
bool wait_until(const std::function<bool()>& done, double seconds = 30);
// Runs the main loop for `seconds` (to see that something does not happen).
void settle(double seconds);

// Evaluates `script` in the main world of the view's top document and returns its value as
// JSON, or nothing when it threw or timed out. Promises are awaited.
std::optional<nlohmann::json> eval(WebKitWebView* view, std::string_view script);

// A click of the first button at (x, y) of the view, as GDK delivers a person's.
void click(WebKitWebView* view, double x = 200, double y = 200);

// The shell as a program builds it, shared by every case, with what it told the program.
struct Shell {
  AppHandle app;
  Server* site = nullptr;  // the program's own web origin
  Server* other = nullptr; // another site
  // Origins that some cases make a window's own: a third site, and the program's own server
  // under another host name. The web process knows them from the start, as the program's own
  // origins are known before its first page.
  Server* third = nullptr;
  std::string site_by_name;
  std::string opener_log; // where the desktop's browser stand-in writes each address it got

  // Set per case, reset by the fixture.
  CommandHandler commands;
  std::function<NavigationDecision(const std::string&)> policy;
  std::function<bool(const DownloadSource&)> allow_download;

  // What reached the program.
  std::vector<std::string> invoked;     // page commands, by name
  std::vector<std::string> navigations; // addresses the navigation handler was asked about
  std::vector<std::string> elsewhere;   // addresses handed to open_elsewhere
  std::vector<DownloadSource> downloads_asked;
  std::vector<std::vector<std::string>> downloads_finished;
  std::vector<std::pair<std::string, std::string>> downloads_failed;
  std::string menu_events;
};
Shell& shell();

// The commands that the program's own pages in the "main" window may call.
inline const std::vector<std::string> kCommands = {"report", "probe", "odd_text"};
inline constexpr std::string_view kRefused = " not allowed by ACL";

class ShellGtk : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the window `label` on `url`, with the site (and `more_own`) as its own origins and the
  // case's policy.
  Window& open(const std::string& url, std::string init_script = {},
               std::vector<std::string> more_own = {}, std::string label = "main");
  // The program's windows other than the resting one: "main" and its pop-ups.
  static std::vector<GtkWindow*> windows();
  // The addresses the browser stand-in has received so far.
  static std::vector<std::string> opened_in_browser();
};

} // namespace corvane::shell::testing
