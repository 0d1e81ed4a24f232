#pragma once
// The error page in place of a failed main-frame load, and its retries: by the page's button
// (a plain navigation), by a reload, when the network comes back, and on a timer with back-off
// while the window is visible. Main thread.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace corvane::shell {

class App;

// The failed main-frame load that a web view's error page stands in for; owned by the view.
struct LoadFailure {
  std::string uri;           // what failed; every retry loads it again
  unsigned attempts = 0;     // automatic retries since a page last loaded
  bool page_pending = false; // the error page's own load is under way
  bool showing = false;      // the error page is the view's document
  bool retrying = false;     // a load of `uri` left the error page
  bool automatic = true;     // retried by itself (a failed load; not a page that stopped)
  guint timer = 0;           // the next automatic retry

  LoadFailure() = default;
  LoadFailure(const LoadFailure&) = delete;
  LoadFailure& operator=(const LoadFailure&) = delete;
  ~LoadFailure() { cancel_retry(); }
  void cancel_retry() noexcept {
    if (timer)
      g_source_remove(timer);
    timer = 0;
  }
  // Whether the view shows the error page or is loading it.
  bool on_error_page() const noexcept { return showing || page_pending; }
};
// The view's record, or null when nothing ever failed in it.
LoadFailure* find_load_failure(WebKitWebView* view) noexcept;

class LoadFailures {
public:
  explicit LoadFailures(App& app) : app_(app) {}
  LoadFailures(const LoadFailures&) = delete;
  LoadFailures& operator=(const LoadFailures&) = delete;

  // Shows the error page for a failed load of `uri`; false when the failure is not one to show.
  bool show_error_page(const std::string& label, WebKitWebView* view, const char* uri,
                       const GError* error);
  // The page in place of one whose web process ended again soon after it was loaded anew; it
  // is left only by the person (its button, a reload).
  void show_crash_page(WebKitWebView* view, const std::string& uri);
  // Called for every navigation of the view, with its address: whatever loads next replaces
  // the error page.
  void leave_error_page(const std::string& label, WebKitWebView* view, std::string_view uri);
  void on_load_committed(WebKitWebView* view);

private:
  void retry(const std::string& label);
  void schedule_retry(const std::string& label, LoadFailure& failure);
  void watch_network();

  App& app_;
  bool watching_network_ = false;
};

} // namespace corvane::shell
