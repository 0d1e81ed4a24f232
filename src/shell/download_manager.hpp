#pragma once
// The downloads of every web view of the application: each one judged by the program with what
// is known of the person's latest action, saved under a name of its own, shown in the download
// bar of its window while it runs, and told when it ends. Main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/downloads.hpp"

namespace corvane::shell {

class App;
struct DownloadState;

class DownloadManager {
public:
  explicit DownloadManager(App& app);
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  void set_handlers(DownloadHandlers handlers) { handlers_ = std::move(handlers); }
  const DownloadHandlers& handlers() const noexcept { return handlers_; }
  // Every download of the context's web views, whatever started it, comes here.
  void watch(WebKitWebContext* context);
  // The bar of the window `label`'s running downloads: a row for each, hidden while there is
  // none. Pop-ups have none; their downloads show in a window of the program's own.
  GtkWidget* bar_new(const std::string& label);
  // Turns a response that is a file into a download the program allowed, or ignores it; false
  // for a response that is a page.
  bool judge_response(const std::string& label, WebKitResponsePolicyDecision* decision);
  // Every navigation of a window, to know later whether a data: download was the person's.
  void note_navigation(const std::string& label, const std::string& uri, bool gesture);
  void forget_window(const std::string& label);
  // Downloads still running when the program ends leave nothing behind.
  void abandon() noexcept;

  // From a download's own signals (download_manager.cpp).
  void add_row(DownloadState& d);
  void tell_finished(const std::string& path);
  void ended(WebKitDownload* download);

private:
  void start(WebKitDownload* download);
  // Asks the program about a download of the window `label`'s page, with what is known of the
  // person's latest action there; an action in another site's frame is used up by one file.
  bool allow(const std::string& label, DownloadSource& source);

  // Per window: its bar, the action that last let a frame of another site save a file (each
  // lets it save one), and the latest data: navigations and whether each was the person's,
  // until their download.
  struct WindowDownloads {
    GtkWidget* bar = nullptr;
    unsigned action_used = 0;
    std::vector<std::pair<std::string, bool>> data_navigations;
  };

  App& app_;
  DownloadHandlers handlers_;
  std::map<std::string, WindowDownloads, std::less<>> windows_;
  // Addresses of responses that were judged and turned into downloads, until the download of
  // each starts.
  std::multiset<std::string, std::less<>> response_downloads_;
  std::map<WebKitDownload*, std::unique_ptr<DownloadState>> downloads_;
  // Finished downloads are told in bursts.
  static constexpr gint64 kBurstPause = G_USEC_PER_SEC;
  static constexpr gint64 kBurstLongest = 5 * G_USEC_PER_SEC;
  std::vector<std::string> finished_burst_;
  gint64 burst_started_ = 0;
  guint burst_timer_ = 0;
};

} // namespace corvane::shell
