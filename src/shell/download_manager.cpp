#include "shell/download_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "file_names/file_names.hpp"
#include "files/files.hpp"
#include "shell/app_impl.hpp"
#include "shell/bound.hpp"

namespace corvane::shell {

// One running download: where it goes and its row in a window's download bar.
struct DownloadState {
  gobj<WebKitDownload> download;
  std::string name;       // the final file name, once chosen
  std::string final_path; // claimed with O_EXCL: an empty placeholder until the rename
  dev_t placeholder_dev = 0;
  ino_t placeholder_ino = 0;
  std::string temp_path; // where the engine writes, beside the final path
  bool refused = false;  // cancelled because the program did not allow it
  bool failed = false;
  GtkWidget* row = nullptr; // weak: gone with its window
  GtkWidget* progress = nullptr;
  std::vector<gulong> handlers; // of the download's signals, until it ends
};

namespace {

constexpr const char* kFallbackName = "download";
// The engine writes beside the temporary file with this suffix and renames it when done.
constexpr const char* kEngineSuffix = ".wkdownload";

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers)
    return false;
  g_autofree char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
    return false;
  return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

std::string referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return value ? value : "";
}

std::string uri_of(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The engine's failure as the person reads it.
std::string failure_reason(const GError* error) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    return std::string("não foi possível gravar o arquivo: ") + error->message;
  }
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return "cancelado";
  }
  return std::string("a transferência foi interrompida: ") + error->message;
}

// Frees the final name again, but only while it is still the empty placeholder claimed for
// this download: a file someone put there since is not ours to remove.
void release_placeholder(const DownloadState& d) {
  if (d.final_path.empty())
    return;
  struct stat st {};
  if (lstat(d.final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
      st.st_dev == d.placeholder_dev && st.st_ino == d.placeholder_ino) {
    unlink(d.final_path.c_str());
  }
}

void remove_temporary(const DownloadState& d) {
  if (d.temp_path.empty())
    return;
  unlink(d.temp_path.c_str());
  unlink((d.temp_path + kEngineSuffix).c_str());
}

void remove_row(DownloadState& d) {
  if (d.progress) {
    g_object_remove_weak_pointer(G_OBJECT(d.progress), reinterpret_cast<gpointer*>(&d.progress));
    d.progress = nullptr;
  }
  if (!d.row)
    return;
  g_object_remove_weak_pointer(G_OBJECT(d.row), reinterpret_cast<gpointer*>(&d.row));
  GtkWidget* bar = gtk_widget_get_parent(d.row);
  gtk_widget_destroy(d.row);
  d.row = nullptr;
  if (!bar)
    return;
  GList* rows = gtk_container_get_children(GTK_CONTAINER(bar));
  if (!rows)
    gtk_widget_hide(bar);
  g_list_free(rows);
}

// Claims the first free name of the numbered series in `folder` with O_EXCL, so two downloads
// of one name at once, or a file that appears meanwhile, never share a name.
Status claim_name(DownloadState& d, const std::string& folder, const std::string& proposed) {
  std::string name = file_names::download_name(proposed, kFallbackName);
  for (unsigned n = 0; n < 10000; ++n) {
    std::string candidate = file_names::numbered(name, n);
    gchar_ptr path(g_build_filename(folder.c_str(), candidate.c_str(), nullptr));
    int fd = open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return fail(files::os_error_text(errno));
    }
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    d.name = candidate;
    d.final_path = path.get();
    d.placeholder_dev = st.st_dev;
    d.placeholder_ino = st.st_ino;
    return {};
  }
  return fail("nenhum nome livre para o arquivo");
}

gboolean decide_destination(App& app, DownloadState& d, WebKitDownload* download,
                            const gchar* suggested) {
  if (d.refused)
    return TRUE;
  std::string folder = download_folder();
  Status claimed = folder.empty() ? fail("a pasta de downloads não pôde ser criada")
                                  : claim_name(d, folder, suggested ? suggested : "");
  if (claimed) {
    // A private temporary name beside the target (same file system, so the final rename is
    // atomic); the engine may replace the empty file it is created as.
    gchar_ptr temp(g_build_filename(folder.c_str(), ".corvane-download-XXXXXX", nullptr));
    int fd = g_mkstemp_full(temp.get(), O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      claimed = fail(files::os_error_text(errno));
    } else {
      close(fd);
      d.temp_path = temp.get();
    }
  }
  if (!claimed) {
    d.failed = true;
    release_placeholder(d);
    d.final_path.clear();
    if (app.downloads.handlers().failed) {
      app.downloads.handlers().failed(
          file_names::download_name(suggested ? suggested : "", kFallbackName),
          claimed.error().message);
    }
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, d.temp_path.c_str());
  app.downloads.add_row(d);
  return TRUE;
}

void show_progress(DownloadState& d, WebKitDownload* download) {
  if (!d.progress)
    return;
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response && webkit_uri_response_get_content_length(response) > 0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(d.progress),
                                  webkit_download_get_estimated_progress(download));
  } else {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(d.progress));
  }
}

void on_failed(App& app, DownloadState& d, const GError* error) {
  if (d.refused || d.failed) {
    d.failed = true;
    return;
  }
  d.failed = true;
  remove_temporary(d);
  release_placeholder(d);
  // A download the person cancelled needs no message.
  bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (!cancelled && app.downloads.handlers().failed) {
    app.downloads.handlers().failed(d.name.empty() ? kFallbackName : d.name, failure_reason(error));
  }
}

void on_finished(App& app, DownloadState& d, WebKitDownload* download) {
  remove_row(d);
  if (!d.failed && !d.final_path.empty()) {
    // Over our own empty placeholder: the name was never free for anyone else meanwhile.
    if (rename(d.temp_path.c_str(), d.final_path.c_str()) == 0) {
      app.downloads.tell_finished(d.final_path);
    } else {
      int error = errno;
      remove_temporary(d);
      release_placeholder(d);
      if (app.downloads.handlers().failed) {
        app.downloads.handlers().failed(d.name, "não foi possível gravar o arquivo: " +
                                                    files::os_error_text(error));
      }
    }
  }
  // Nothing of the download's is told after this; its state goes.
  for (gulong handler : d.handlers)
    g_signal_handler_disconnect(download, handler);
  app.downloads.ended(download);
}

} // namespace

DownloadManager::DownloadManager(App& app) : app_(app) {}
// Here, where the state of a download is a complete type.
DownloadManager::~DownloadManager() = default;

std::string download_folder() {
  std::string folder;
  if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    folder = special;
  if (folder.empty()) {
    gchar_ptr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
    folder = fallback.get();
  }
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return {};
  return folder;
}

bool DownloadManager::allow(const std::string& label, DownloadSource& source) {
  WindowSlot* slot = app_.windows.find(label);
  if (slot && !slot->window)
    slot = nullptr;
  const UserAction* act = slot ? &slot->frames.last_action : nullptr;
  WindowDownloads* mine = slot ? &windows_[label] : nullptr;
  bool fresh = act && act->serial != 0 && act->serial != mine->action_used &&
               g_get_monotonic_time() - act->at <= kActionLifetime;
  if (fresh)
    source.action_origin = act->origin;
  if (slot)
    source.foreign_frames = slot->frames.foreign_frames;
  if (!handlers_.allow || !handlers_.allow(source))
    return false;
  // An action in a frame of another site lets that frame save one file.
  if (fresh && !act->own)
    mine->action_used = act->serial;
  return true;
}

void DownloadManager::note_navigation(const std::string& label, const std::string& uri,
                                      bool gesture) {
  if (!app_.windows.contains(label) || uri.compare(0, 5, "data:") != 0)
    return;
  auto& seen = windows_[label].data_navigations;
  // Only the latest few: the download of a link starts right after its navigation.
  if (seen.size() >= 16)
    seen.erase(seen.begin());
  seen.push_back({uri, gesture});
}

void DownloadManager::ended(WebKitDownload* download) {
  downloads_.erase(download);
}

void DownloadManager::forget_window(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end())
    windows_.erase(it);
}

void DownloadManager::tell_finished(const std::string& path) {
  finished_burst_.push_back(path);
  gint64 now = g_get_monotonic_time();
  if (finished_burst_.size() == 1)
    burst_started_ = now;
  if (burst_timer_)
    g_source_remove(burst_timer_);
  // Told once the downloads have paused for a moment, and at the latest a few seconds after
  // the first of them ended.
  gint64 left = burst_started_ + kBurstLongest - now;
  guint delay = static_cast<guint>(std::clamp<gint64>(left / 1000, 0, kBurstPause / 1000));
  burst_timer_ = bind_timeout(app_, delay, {}, [](App& app, const std::string&) -> gboolean {
    auto& self = app.downloads;
    self.burst_timer_ = 0;
    auto paths = std::move(self.finished_burst_);
    self.finished_burst_.clear();
    if (self.handlers_.finished && !paths.empty())
      self.handlers_.finished(paths);
    return G_SOURCE_REMOVE;
  });
}

GtkWidget* DownloadManager::bar_new(const std::string& label) {
  auto* bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
  gtk_widget_set_no_show_all(bar, TRUE);
  windows_[label].bar = bar;
  return bar;
}

// A row in the download bar of the window that shows the web view, or of the first window when
// the view is not one of them (a pop-up).
void DownloadManager::add_row(DownloadState& d) {
  WebKitWebView* view = webkit_download_get_web_view(d.download.get());
  GtkWidget* bar = nullptr;
  for (auto& [label, slot] : app_.windows) {
    if (!bar || (view && slot.window->web_view() == view)) {
      auto it = windows_.find(label);
      bar = it == windows_.end() ? nullptr : it->second.bar;
    }
  }
  if (!bar)
    return;
  auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  auto* name = gtk_label_new(d.name.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(name), 48);
  auto* progress = gtk_progress_bar_new();
  gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
  auto* cancel = gtk_button_new_with_label("Cancelar");
  g_signal_connect_object(cancel, "clicked", G_CALLBACK(webkit_download_cancel), d.download.get(),
                          G_CONNECT_SWAPPED);
  gtk_box_pack_start(GTK_BOX(row), name, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), progress, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row), cancel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), row, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  gtk_widget_show(bar);
  d.row = row;
  d.progress = progress;
  g_object_add_weak_pointer(G_OBJECT(row), reinterpret_cast<gpointer*>(&d.row));
  g_object_add_weak_pointer(G_OBJECT(progress), reinterpret_cast<gpointer*>(&d.progress));
}

void DownloadManager::watch(WebKitWebContext* context) {
  bind_signal(app_, context, "download-started", {},
              [](App& app, const std::string&, WebKitWebContext*, WebKitDownload* download) {
                app.downloads.start(download);
                // A pop-up opened only to start a download has nothing to show once it started.
                if (WebKitWebView* source = webkit_download_get_web_view(download))
                  app.popups.on_download_started(source);
              });
}

void DownloadManager::start(WebKitDownload* download) {
  auto state = std::make_unique<DownloadState>();
  state->download = gobj<WebKitDownload>::retain(download);
  std::string uri = uri_of(webkit_download_get_request(download));
  // Downloads that a response turned into were judged with what the response told; the others
  // come from the page itself.
  if (auto judged = response_downloads_.find(uri); judged != response_downloads_.end()) {
    response_downloads_.erase(judged);
  } else {
    DownloadSource source{DownloadSource::Via::Page, uri,
                          referrer_of(webkit_download_get_request(download))};
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::string label = view ? app_.windows.label_of(view) : std::string();
    if (auto it = windows_.find(label); it != windows_.end() && app_.windows.contains(label)) {
      auto& seen = it->second.data_navigations;
      auto nav =
          std::find_if(seen.rbegin(), seen.rend(), [&](const auto& n) { return n.first == uri; });
      if (nav != seen.rend()) {
        source.gesture = nav->second;
        seen.erase(std::next(nav).base());
      }
    }
    state->refused = !allow(label, source);
  }
  DownloadState* d = state.get();
  downloads_[download] = std::move(state);
  d->handlers = {
      bind_signal(app_, download, "decide-destination", {},
                  [d](App& app, const std::string&, WebKitDownload* download, gchar* suggested) {
                    return decide_destination(app, *d, download, suggested);
                  }),
      bind_signal(app_, download, "received-data", {},
                  [d](App&, const std::string&, WebKitDownload* download, guint64) {
                    show_progress(*d, download);
                  }),
      bind_signal(app_, download, "failed", {},
                  [d](App& app, const std::string&, WebKitDownload*, GError* error) {
                    on_failed(app, *d, error);
                  }),
      bind_signal(app_, download, "finished", {},
                  [d](App& app, const std::string&, WebKitDownload* download) {
                    on_finished(app, *d, download);
                  }),
  };
  if (d->refused)
    webkit_download_cancel(download);
}

bool DownloadManager::judge_response(const std::string& label,
                                     WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (!is_attachment(response) &&
      webkit_response_policy_decision_is_mime_type_supported(decision)) {
    return false;
  }
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  DownloadSource source{webkit_response_policy_decision_is_main_frame_main_resource(decision)
                            ? DownloadSource::Via::MainFrame
                            : DownloadSource::Via::Subframe,
                        uri_of(request), referrer_of(request)};
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  if (allow(label, source)) {
    response_downloads_.insert(source.url);
    webkit_policy_decision_download(policy);
  } else {
    webkit_policy_decision_ignore(policy);
  }
  return true;
}

void DownloadManager::abandon() noexcept {
  for (auto& [download, state] : downloads_) {
    if (state->failed || state->refused)
      continue;
    state->failed = true;
    remove_temporary(*state);
    release_placeholder(*state);
  }
}

void AppHandle::on_downloads(DownloadHandlers handlers) const {
  app_->downloads.set_handlers(std::move(handlers));
}

} // namespace corvane::shell
