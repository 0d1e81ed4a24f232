/*
 * Puts the program's own page in place of a failed or crashed one and moves a record, one per web
 * view, through its states. Showing such a page sets `page_pending`, the commit of that page turns
 * it into `showing`, and leaving it clears both and sets `retrying`. A commit after that ends the
 * episode, while a new failure of the same address raises the attempt count. The timer and the
 * network signal both end in `retry`, which acts only on a page that is showing and marked
 * automatic.
 */
#include "shell/load_failures.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <vector>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"
#include "shell/error_page.hpp"

namespace corvane::shell {

namespace {

constexpr const char* kFailureKey = "corvane-load-failure";

// Creates the record on first use. The view owns it through its object data, so it goes with the
// view, and its destructor cancels a timer still pending.
LoadFailure& load_failure(WebKitWebView* view) {
  if (auto* f = find_load_failure(view))
    return *f;
  auto owned = std::make_unique<LoadFailure>();
  // Taken before `release()` empties the pointer; the record itself stays where it is.
  LoadFailure& f = *owned;
  g_object_set_data_full(
      G_OBJECT(view), kFailureKey, owned.release(),
      +[](gpointer p) noexcept { delete static_cast<LoadFailure*>(p); });
  return f;
}

bool visible(GtkWindow* window) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window)))
    return false;
  // A minimised window may still count as mapped, so its state is asked as well.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

} // namespace

LoadFailure* find_load_failure(WebKitWebView* view) noexcept {
  return static_cast<LoadFailure*>(g_object_get_data(G_OBJECT(view), kFailureKey));
}

// A record has one timer at a time, so an earlier one is cancelled first. The callback gets the
// label, not pointers, and looks up window and record again, as either may be gone when it fires.
void LoadFailures::schedule_retry(const std::string& label, LoadFailure& failure) {
  failure.cancel_retry();
  failure.timer = bind_timeout_seconds(app_, retry_delay_seconds(failure.attempts), label,
                                       [](App& app, const std::string& label) -> gboolean {
                                         Window* w = app.windows.window(label);
                                         auto* failure =
                                             w ? find_load_failure(w->web_view()) : nullptr;
                                         if (!failure)
                                           return G_SOURCE_REMOVE;
                                         // The running source ends through its return value. With
                                         // the id zeroed first, the `cancel_retry` reached through
                                         // either branch below does not remove it by id as well.
                                         failure->timer = 0;
                                         if (!failure->showing)
                                           return G_SOURCE_REMOVE;
                                         // A window nobody sees waits for the next turn instead of
                                         // loading.
                                         if (visible(w->gtk_window())) {
                                           app.load_failures.retry(label);
                                         } else {
                                           // `attempts` stays as it is, so a hidden window waits
                                           // the same delay again and does not back off further.
                                           app.load_failures.schedule_retry(label, *failure);
                                         }
                                         return G_SOURCE_REMOVE;
                                       });
}

bool LoadFailures::show_error_page(const std::string& label, WebKitWebView* view, const char* uri,
                                   const GError* error) {
  if (!uri || !error || !app_.windows.contains(label))
    return false;
  watch_network();
  auto& failure = load_failure(view);
  // A failed retry of the same address backs off further; any other failure starts anew.
  if (failure.retrying && failure.uri == uri) {
    // The first failure of an address leaves 0; its retry sets `retrying`, and a second failure
    // gives 1. The address is compared too, because leaving the page for another address also sets
    // `retrying`.
    ++failure.attempts;
  } else {
    failure.attempts = 0;
  }
  failure.uri = uri;
  failure.automatic = true;
  failure.retrying = false;
  failure.showing = false;
  // Set before the load starts: `leave_error_page` and `on_load_committed` tell the error page's
  // own load from a real one by it.
  failure.page_pending = true;

  bool online = g_network_monitor_get_network_available(g_network_monitor_get_default());
  std::string reason = failure_reason(error->domain, error->code, uri, online);
  std::string html = error_page_html(app_.config.product_name, reason, uri);
  // The error page is the program's own: no page script of the program runs in it. They come
  // back with the next navigation (leave_error_page).
  webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(view));
  // No base address: the page is an opaque about:blank document, with no access to the site's
  // storage, while the view keeps reporting the failed address.
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  schedule_retry(label, failure);
  return true;
}

void LoadFailures::show_crash_page(WebKitWebView* view, const std::string& uri) {
  auto& failure = load_failure(view);
  // An earlier failed load may have left a timer running. No new one is started here, and
  // `automatic` being false makes `retry` pass this page over when the network returns.
  failure.cancel_retry();
  failure.uri = uri;
  failure.attempts = 0;
  failure.automatic = false;
  failure.retrying = false;
  failure.showing = false;
  failure.page_pending = true;
  webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(view));
  std::string html = crash_page_html(app_.config.product_name, uri);
  webkit_web_view_load_alternate_html(view, html.c_str(), uri.c_str(), nullptr);
}

void LoadFailures::leave_error_page(const std::string& label, WebKitWebView* view,
                                    std::string_view uri) {
  auto* failure = find_load_failure(view);
  if (!failure || !failure->on_error_page())
    return;
  // The error page's own load is a navigation too (of about:blank, as it has no base address).
  if (failure->page_pending && uri.substr(0, 6) == "about:")
    return;
  // With both flags down, a second call for the same navigation returns early, so the page scripts
  // are added back once.
  failure->page_pending = false;
  failure->showing = false;
  failure->retrying = true;
  failure->cancel_retry();
  if (const WindowSlot* slot = app_.windows.find(label))
    app_.add_page_scripts(*slot, webkit_web_view_get_user_content_manager(view));
}

// Does not ask whether the window is visible: the timer checks that beforehand, while a returning
// network retries hidden windows too.
void LoadFailures::retry(const std::string& label) {
  Window* w = app_.windows.window(label);
  if (!w)
    return;
  WebKitWebView* view = w->web_view();
  auto* failure = find_load_failure(view);
  if (!failure || !failure->showing || !failure->automatic)
    return;
  // A copy, since a commit clears the address in the record.
  std::string uri = failure->uri;
  leave_error_page(label, view, uri);
  webkit_web_view_load_uri(view, uri.c_str());
}

void LoadFailures::on_load_committed(WebKitWebView* view) {
  auto* failure = find_load_failure(view);
  if (!failure)
    return;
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

// Connected at the first failed load and then kept; the flag prevents a second handler, which
// would retry every window twice.
void LoadFailures::watch_network() {
  if (watching_network_)
    return;
  watching_network_ = true;
  bind_signal(app_, g_network_monitor_get_default(), "network-changed", {},
              [](App& app, const std::string&, GNetworkMonitor*, gboolean available) {
                if (!available)
                  return;
                for (const auto& label : app.windows.labels())
                  app.load_failures.retry(label);
              });
}

} // namespace corvane::shell
