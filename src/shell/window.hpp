#pragma once
// Windows with one web view. Main thread only; code finds a window by its label each time,
// since the user may have closed it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell {

class AppHandle;

enum class NavigationDecision { Allow, Cancel };

struct WindowOptions {
  std::string label;
  std::string url;  // loaded as an external web page
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::string init_script;  // runs in the main frame of every page, before the page's scripts
  // A CSS colour that the window and its web view show until the page paints (and under a page
  // without a background of its own); empty keeps the toolkit's and the engine's white.
  std::string background;
  // Decides top-level navigations of the web view (the main frame's loads and new-window
  // requests); subframes load as the engine decides.
  std::function<NavigationDecision(const std::string& url)> on_navigation;
};

class Window {
 public:
  Window(std::string label, GtkWindow* window, WebKitWebView* view);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const noexcept { return label_; }
  GtkWindow* gtk_window() const noexcept { return window_; }
  WebKitWebView* web_view() const noexcept { return view_; }
  std::string url() const;

  Status navigate(std::string_view url);
  // Evaluates script in the main frame's page; the outcome is not reported.
  void eval(std::string_view script);
  Status set_zoom(double factor);
  // Gives the window the input focus; a minimised window stays minimised.
  Status focus();
  // Brings a minimised window back, raised and active.
  Status unminimize();
  Result<bool> is_focused() const;
  Status request_attention(bool critical = false);
  void close();

 private:
  std::string label_;
  GtkWindow* window_;     // owned by GTK (a toplevel); valid until the window is destroyed
  WebKitWebView* view_;   // a child of window_
};

}  // namespace corvane::shell
