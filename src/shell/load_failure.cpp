// The error page in place of a failed main-frame load, and its retries: by the page's button
// (a plain navigation), by a reload, when the network comes back, and on a timer with back-off
// while the window is visible.
#include <gio/gio.h>

#include "shell/app_impl.hpp"
#include "shell/error_page.hpp"

namespace corvane::shell {

namespace {

constexpr const char* kFailureKey = "corvane-load-failure";

struct RetryContext {
  std::weak_ptr<App> app;
  std::string label;
};

LoadFailure& load_failure(WebKitWebView* view) {
  if (auto* f = find_load_failure(view))
    return *f;
  auto* f = new LoadFailure; // NOLINT(owned by the view's data)
  g_object_set_data_full(
      G_OBJECT(view), kFailureKey, f,
      +[](gpointer p) noexcept { delete static_cast<LoadFailure*>(p); });
  return *f;
}

bool visible(GtkWindow* window) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window)))
    return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

void schedule_retry(App& app, const std::string& label, LoadFailure& failure) {
  failure.cancel_retry();
  failure.timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, retry_delay_seconds(failure.attempts),
      +[](gpointer data) noexcept -> gboolean {
        auto* ctx = static_cast<RetryContext*>(data);
        auto app = ctx->app.lock();
        if (!app)
          return G_SOURCE_REMOVE;
        auto it = app->windows.find(ctx->label);
        if (it == app->windows.end() || !it->second.window)
          return G_SOURCE_REMOVE;
        auto* failure = find_load_failure(it->second.window->web_view());
        if (!failure)
          return G_SOURCE_REMOVE;
        failure->timer = 0;
        if (!failure->showing)
          return G_SOURCE_REMOVE;
        // A window nobody sees waits for the next turn instead of loading.
        if (visible(it->second.window->gtk_window())) {
          app->retry_failed_load(ctx->label);
        } else {
          schedule_retry(*app, ctx->label, *failure);
        }
        return G_SOURCE_REMOVE;
      },
      new RetryContext{app.shared_from_this(), label}, // NOLINT(owned by the source)
      +[](gpointer data) noexcept { delete static_cast<RetryContext*>(data); });
}

} // namespace

LoadFailure* find_load_failure(WebKitWebView* view) noexcept {
  return static_cast<LoadFailure*>(g_object_get_data(G_OBJECT(view), kFailureKey));
}

bool App::show_error_page(const std::string& label, WebKitWebView* view, const char* uri,
                          const GError* error) {
  auto it = windows.find(label);
  if (!uri || !error || it == windows.end())
    return false;
  watch_network();
  auto& failure = load_failure(view);
  // A failed retry of the same address backs off further; any other failure starts anew.
  if (failure.retrying && failure.uri == uri) {
    ++failure.attempts;
  } else {
    failure.attempts = 0;
  }
  failure.uri = uri;
  failure.automatic = true;
  failure.retrying = false;
  failure.showing = false;
  failure.page_pending = true;

  bool online = g_network_monitor_get_network_available(g_network_monitor_get_default());
  std::string reason = failure_reason(error->domain, error->code, uri, online);
  std::string html = error_page_html(config.product_name, reason, uri);
  // The error page is the program's own: no page script of the program runs in it. They come
  // back with the next navigation (leave_error_page).
  webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(view));
  // No base address: the page is an opaque about:blank document, with no access to the site's
  // storage, while the view keeps reporting the failed address.
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  schedule_retry(*this, label, failure);
  return true;
}

void App::show_crash_page(WebKitWebView* view, const std::string& uri) {
  auto& failure = load_failure(view);
  failure.cancel_retry();
  failure.uri = uri;
  failure.attempts = 0;
  failure.automatic = false;
  failure.retrying = false;
  failure.showing = false;
  failure.page_pending = true;
  webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(view));
  std::string html = crash_page_html(config.product_name, uri);
  webkit_web_view_load_alternate_html(view, html.c_str(), uri.c_str(), nullptr);
}

void App::leave_error_page(const std::string& label, WebKitWebView* view, std::string_view uri) {
  auto* failure = find_load_failure(view);
  if (!failure || !(failure->showing || failure->page_pending))
    return;
  // The error page's own load is a navigation too (of about:blank, as it has no base address).
  if (failure->page_pending && uri.substr(0, 6) == "about:")
    return;
  failure->page_pending = false;
  failure->showing = false;
  failure->retrying = true;
  failure->cancel_retry();
  auto it = windows.find(label);
  if (it != windows.end())
    add_page_scripts(it->second, webkit_web_view_get_user_content_manager(view));
}

void App::retry_failed_load(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end() || !it->second.window)
    return;
  WebKitWebView* view = it->second.window->web_view();
  auto* failure = find_load_failure(view);
  if (!failure || !failure->showing || !failure->automatic)
    return;
  std::string uri = failure->uri;
  leave_error_page(label, view, uri);
  webkit_web_view_load_uri(view, uri.c_str());
}

void App::on_load_committed(const std::string& label, WebKitWebView* view) {
  if (auto* failure = find_load_failure(view)) {
    if (failure->page_pending) {
      failure->page_pending = false;
      failure->showing = true;
    } else {
      // A page of the site appeared: the next failure starts the back-off anew.
      failure->uri.clear();
      failure->attempts = 0;
      failure->showing = false;
      failure->retrying = false;
      failure->cancel_retry();
    }
  }
  auto it = windows.find(label);
  if (it != windows.end() && !it->second.owner.empty()) {
    // The empty document a pop-up starts with shows nothing yet.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && *uri && std::string_view(uri) != "about:blank")
      it->second.shown_page = true;
  }
}

void App::watch_network() {
  if (watching_network)
    return;
  watching_network = true;
  g_signal_connect_data(
      g_network_monitor_get_default(), "network-changed",
      G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) noexcept {
        auto app = static_cast<std::weak_ptr<App>*>(data)->lock();
        if (!app || !available)
          return;
        std::vector<std::string> labels;
        for (const auto& [label, slot] : app->windows)
          labels.push_back(label);
        for (const auto& label : labels)
          app->retry_failed_load(label);
      }),
      new std::weak_ptr<App>(shared_from_this()), // NOLINT(freed by the closure)
      +[](gpointer data, GClosure*) noexcept { delete static_cast<std::weak_ptr<App>*>(data); },
      GConnectFlags{});
}

} // namespace corvane::shell
