#pragma once
// Windows with one web view. Main thread only; code finds a window by its label each time,
// since the user may have closed it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell {

class App;
class AppHandle;

// What becomes of an address that a window's policy judges: it loads, it goes nowhere, or it
// goes nowhere here and the shell hands it to the browser (the window's open_elsewhere).
enum class NavigationDecision { Allow, Cancel, OpenInBrowser };

struct WindowOptions {
  std::string label;
  std::string url; // loaded as an external web page
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::string init_script; // runs in the main frame of every page, before the page's scripts
  // A CSS colour that the window and its web view show until the page paints (and under a page
  // without a background of its own); empty keeps the toolkit's and the engine's white.
  std::string background;
  // Web origins ("https://host[:port]") of the window's own pages. The main frame loads their
  // web addresses, and blob: documents that they made, without asking; a main-frame load of
  // a web address of any other origin (a link, a script, a form, a redirect) is stopped
  // before its request is sent and handed to on_navigation, and a blob: document made by
  // another origin is not loaded. Frames and the resources of pages load as the engine
  // decides, and only these origins may show the engine's authentication dialogs.
  std::vector<std::string> own_origins;
  // Decides the navigations that leave the own origins in the main frame and new-window
  // requests, before anything is sent, and navigations of every frame to addresses that are
  // not web addresses (about:, data:, mailto:, custom schemes). It only answers: the shell
  // carries out the answer, OpenInBrowser through open_elsewhere; a stopped main-frame load of
  // another origin stays stopped whatever the answer.
  std::function<NavigationDecision(const std::string& url)> on_navigation;
  // Opens a web address that the window will not show elsewhere, in the browser: one that
  // on_navigation answered OpenInBrowser for (in its parsed form), or a pop-up that a frame of
  // another site asked for; unset drops it.
  std::function<void(const std::string& url)> open_elsewhere;
};

// The serialised origin of an address ("https://host[:port]"; for a blob: URL the origin that
// made it), or nothing when its origin is opaque (data:, file:, custom schemes).
std::optional<std::string> web_origin(std::string_view url);

class Window {
public:
  Window(std::weak_ptr<App> app, std::string label, GtkWindow* window, WebKitWebView* view,
         std::vector<std::string> own_origins = {});
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const noexcept { return label_; }
  GtkWindow* gtk_window() const noexcept { return window_; }
  WebKitWebView* web_view() const noexcept { return view_; }
  std::string url() const;
  // Whether an address belongs to one of the window's own origins (for a blob: URL, whether
  // one of them made it).
  bool is_own(std::string_view url) const;

  // Loads the address in the main frame. While a first load is queued on the view's web process
  // and has not started, the address waits for that start (the latest one asked for wins).
  void navigate(std::string_view url);
  // The engine reports a main-frame load started, or the view's web process gone (the next
  // load starts a new one): the shell's own handlers call these.
  void on_load_started();
  void on_web_process_ended();
  // Evaluates script in the main frame's page; the outcome is not reported.
  void eval(std::string_view script);
  // Loads the address whose failure the window's error page shows, and returns false when it
  // shows none (the page itself is then what a reload should load again).
  bool retry_failed_load();
  // What the person's reload asks for: the page loaded again.
  void reload();
  double zoom() const;
  void set_zoom(double factor);
  // Gives the window the input focus; a minimised window stays minimised.
  void focus();
  // Brings a minimised window back, raised and active.
  void unminimize();
  bool is_focused() const;
  void request_attention();
  // A close the person asked for: the pages are asked first (a "beforeunload" handler has the
  // person asked), the window's pop-ups before its own page, and the window closes only when
  // all agree. A page that does not answer (hung, or its web process gone) is not waited for.
  void close();
  // Like close(), but runs `agreed` (from the main loop, later) instead of closing once the
  // pages agree; the windows stay unless `agreed` closes them or ends the program. The latest
  // request wins.
  void close_then(std::function<void()> agreed);

private:
  std::weak_ptr<App> app_;
  std::string label_;
  GtkWindow* window_;   // owned by GTK (a toplevel); valid until the window is destroyed
  WebKitWebView* view_; // a child of window_
  std::vector<std::string> own_origins_;
  // Two loads queued on a web process that is still starting have their policy answers in one
  // go, and the second one's request can reach the network process before the grant of the
  // site's cookies does; the network process then ends the web process, and with nothing
  // committed yet the engine's own reload has nothing to load, leaving the window blank for
  // good. So a navigation waits for the first load to start.
  bool load_started_ = false;
  std::string held_navigation_;
};

} // namespace corvane::shell
