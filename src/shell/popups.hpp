#pragma once
// Pop-up windows: a page's window.open (and the context menu's "Open Link in New Window") opens
// a window of its own with a web view related to the opener's, so that window.opener,
// postMessage and window.close() work and both share cookies and storage. A pop-up belongs to
// the window whose page opened the first of them and ends with it; one whose load led nowhere
// (a download, an address sent to the browser) closes itself. Main thread.
#include <webkit2/webkit2.h>

#include <map>
#include <string>

namespace corvane::shell {

class App;
struct WindowSlot;

class Popups {
public:
  explicit Popups(App& app) : app_(app) {}
  Popups(const Popups&) = delete;
  Popups& operator=(const Popups&) = delete;

  // The engine's "create" in the window `opener_label`: the web view of a new pop-up, or null
  // when none opens.
  WebKitWebView* create(const std::string& opener_label, WebKitWebView* opener,
                        WebKitNavigationAction* action);
  // Closes the pop-up `label` later if no page ever appeared in it.
  void close_if_blank(const std::string& label);
  // A load of the view became a download.
  void on_download_started(WebKitWebView* view);
  // A load of the view ended without a page: the policy stopped it or it became a download.
  void on_load_stopped(const std::string& label);
  // The web process stopped a load of another site, whose address went to the browser.
  void on_sent_away(const std::string& label);
  void on_load_committed(const std::string& label, WebKitWebView* view);
  void forget_window(const std::string& label);
  // Links of other sites open in the browser instead of a window of the program.
  void edit_context_menu(const std::string& label, WebKitWebView* view, WebKitContextMenu* menu,
                         WebKitHitTestResult* hit);

private:
  // Whether the window `opener_label` may open a pop-up for `uri` now; the label of the window
  // the pop-up will belong to, or empty.
  std::string allowed_owner(const std::string& opener_label, const std::string& uri);
  WebKitWebView* view_new(WebKitWebView* opener);
  WindowSlot& add_window(const std::string& owner, WebKitWebView* view);
  void connect(const std::string& label, WebKitWebView* view);

  // Per pop-up: whether a page ever appeared, whether a load of it became a download (it
  // closes once that load has ended), and whether the web process stopped a load of another
  // site whose address went to the browser.
  struct Loads {
    bool shown_page = false;
    bool download_started = false;
    bool sent_away = false;
  };
  Loads* loads_of(const std::string& label);

  App& app_;
  std::map<std::string, Loads, std::less<>> loads_;
  unsigned made_ = 0;
};

} // namespace corvane::shell
