#pragma once
// The shell's internal application object, shared by its own sources only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/downloads.hpp"
#include "shell/gobj.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace corvane::shell {

struct DownloadState;

// A close the person asked for, while its pages are asked one after another.
struct CloseRound {
  std::vector<std::string> to_ask; // labels, the window's pop-ups first and the window last
  std::string asking;              // the window whose page is being asked, if any
  std::function<void()> agreed;    // what follows once all agreed; empty: destroy the window
};

// The person's latest action (a press of a pointer button or a key) in a window's page, as the
// page's web process reports it: in which frame, and when.
// How long an action lets the page open a window or start a download: the engine's own limit
// for a page to use the person's action (its transient activation) is five seconds.
inline constexpr gint64 kActionLifetime = 5 * G_USEC_PER_SEC;

struct UserAction {
  unsigned serial = 0; // 0: none since the window opened
  std::string origin;  // of the document acted in ("null" when opaque)
  bool own = false;    // in a document of one of the window's own origins
  gint64 at = 0;       // g_get_monotonic_time()
};

struct WindowSlot {
  std::unique_ptr<Window> window;
  // Made before the program asked for it (its page loading already), not shown yet: the
  // program's create_window for the same options shows it. Until then the window is not the
  // program's: handles do not find it and nothing is told about it.
  bool made_ahead = false;
  GtkWidget* downloads_bar = nullptr; // a row per running download, hidden when there is none
  WindowOptions options;
  // Menu item widgets of this window by id, to apply enabled-state changes.
  std::multimap<std::string, GtkWidget*, std::less<>> items;
  // Pop-ups: the label of the window they belong to (the one whose page opened the first of
  // them); empty for windows made by create_window. Pop-ups end with that window.
  std::string owner;
  // Pop-ups: whether a page ever appeared. One whose load led nowhere (a download, an address
  // sent to the browser) closes itself.
  bool shown_page = false;
  // Pop-ups: a load of it became a download (it closes once that load has ended).
  bool download_started = false;
  // Pop-ups: the web process stopped a load of another site, whose address went to the browser.
  bool sent_away = false;
  // The person's latest action in the page, and the one that last opened a window (each opens
  // at most one).
  UserAction last_action;
  unsigned window_opened_for = 0;
  // The action that last let a frame of another site save a file (each lets it save one), and
  // whether the page holds frames of other sites.
  unsigned download_action_used = 0;
  bool foreign_frames = false;
  // The latest data: navigations and whether each was the person's, until their download.
  std::vector<std::pair<std::string, bool>> data_navigations;
};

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
};
// The view's record, or null when nothing ever failed in it.
LoadFailure* find_load_failure(WebKitWebView* view) noexcept;
// Ends the web process of a page that does not answer and loads the page again; false when it
// answers (engine_watch.cpp).
bool end_hung_web_process(WebKitWebView* view);
// The folder of the web process extension, or why there is none.
Result<std::string> web_process_extension_folder();

class App : public std::enable_shared_from_this<App> {
public:
  App();
  ~App();
  Config config;
  std::vector<std::string> args;
  std::vector<std::string> raw_argv; // as given, for a restart
  std::optional<std::string> appimage;
  std::thread::id main_thread;
  TaskRuntime tasks;

  std::vector<std::pair<std::type_index, std::unique_ptr<Facility>>> facilities;
  size_t facilities_started = 0;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  CommandTable commands;
  SetupHook setup;
  EventHandler events;

  // Main thread only.
  std::map<std::string, WindowSlot, std::less<>> windows;
  std::optional<Menu> menu;
  std::map<std::string, bool, std::less<>> item_enabled; // overrides by id
  std::vector<MenuHandler> menu_handlers;
  gobj<WebKitWebContext> context;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool restart_requested = false;
  bool exit_delivered = false;
  unsigned popups_made = 0;
  bool watching_network = false;
  bool watching_downloads = false;

  // Whether the program has begun to end, and what still holds it open (KeepAlive). The end
  // that the last window's close asks for waits while something holds it.
  struct Life {
    bool ending = false;
    unsigned holds = 0;
    bool end_waiting = false;
  };
  std::mutex life_m;
  Life life;
  // Main thread: ends the event loop unless a window of the program's own is open or
  // something holds the program open (it then ends when the last hold goes).
  void end_when_free();
  // Main thread: no hold can be taken any more; the event loop ends.
  void begin_ending();

  // The labels of `windows`, for threads that only ask whether a window exists.
  std::mutex labels_m;
  std::set<std::string, std::less<>> labels;

  PageFeed page_feed;

  DownloadHandlers download_handlers;
  // Addresses of responses that were judged and turned into downloads, until the download of
  // each starts.
  std::multiset<std::string, std::less<>> response_downloads;
  std::map<WebKitDownload*, std::unique_ptr<DownloadState>> downloads;

  std::mutex listeners_m;
  std::multimap<std::string, Listener, std::less<>> listeners;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  // The window the program will ask for first, made while the application is built.
  std::function<std::optional<WindowOptions>(const AppHandle&)> first_window;
  // A window with its web view, its page loading, not shown and without the menu bar.
  Result<WindowSlot*> make_window(WindowOptions options);
  Window* show_window(WindowSlot& slot);
  void make_window_ahead(WindowOptions options);
  // Windows made ahead that the program did not ask for by the end of the setup hook.
  void discard_windows_made_ahead();
  Status ensure_web_context();
  // Spell checking's dictionaries, read once the person starts to type in a window.
  bool spelling_loaded = false;
  guint spelling_timer = 0;
  void load_spelling();
  void load_spelling_soon();
  // The navigation guard (navigation_guard.cpp): the web process extension that stops
  // main-frame loads of other sites before they are sent, with the origins of the program's
  // own pages (those of every window), and the dialogs and permissions of other sites.
  std::string extension_dir;
  std::vector<std::string> own_origins;
  void start_navigation_guard();
  void guard_web_view(const std::string& label, WebKitWebView* view,
                      const std::vector<std::string>& origins);
  void deliver(const AppEvent& e);
  void shutdown_facilities() noexcept;
  void on_window_destroyed(const std::string& label);
  // Answers the command channel of the window `label`'s pages; once per web view.
  void attach_channel(WebKitUserContentManager* content, const std::string& label);
  // The channel's page scripts, again after each removal of the view's scripts.
  void add_channel_scripts(WebKitUserContentManager* content);
  void handle_channel_call(const ChannelCall& call, Responder responder);
  // Tells every window's page the token of its window (pop-ups get none).
  void hand_out_channel_tokens();
  std::string window_of_token(const std::string& token) const;
  // Main thread only: the channel token of each window the program made.
  std::map<std::string, std::string, std::less<>> channel_tokens;
  void start_download(WebKitDownload* download);
  // Turns a response that is a file into a download the program allowed, or ignores it; false
  // for a response that is a page.
  bool judge_response_download(const std::string& label, WebKitResponsePolicyDecision* decision);
  // Asks the program about a download of the window `label`'s page, with what is known of the
  // person's latest action there; an action in another site's frame is used up by one file.
  bool allow_download(const std::string& label, DownloadSource& source);
  // Every navigation of a window, to know later whether a data: download was the person's.
  void note_navigation(const std::string& label, const std::string& uri, bool gesture);
  // Finished downloads are told in bursts (downloads.cpp).
  void tell_finished(const std::string& path);
  static constexpr gint64 kBurstPause = G_USEC_PER_SEC;
  static constexpr gint64 kBurstLongest = 5 * G_USEC_PER_SEC;
  std::vector<std::string> finished_burst;
  gint64 burst_started = 0;
  guint burst_timer = 0;
  // Downloads still running when the program ends leave nothing behind.
  void abandon_downloads() noexcept;
  void activate_menu_item(const std::string& label, const TextItem& item);
  GtkWidget* build_menu_bar(WindowSlot& slot, GtkAccelGroup* accel);
  // Control with the wheel and touchpad pinches choose the menu's entries for those gestures
  // in the window `label`.
  void connect_menu_gestures(const std::string& label, GtkWindow* window, WebKitWebView* view);
  // The enabled entry for `gesture`, activated in the window `label`; false when there is none.
  bool activate_gesture(const std::string& label, Gesture gesture);
  void connect_menu_accelerators(const std::string& label, GtkAccelGroup* accel);
  // The window's content (menu bar in windows of the program's own, find bar, web view,
  // download bar) and its keys, the same for every kind of window.
  void assemble_window(WindowSlot& slot, GtkWindow* window, WebKitWebView* view);
  // The page scripts of a window (the channel and its initialization script; none in pop-ups).
  void add_page_scripts(const WindowSlot& slot, WebKitUserContentManager* ucm);
  // Signals of a window and its web view, the same for every kind of window.
  void connect_window(const std::string& label, GtkWindow* window, WebKitWebView* view);
  // The answer of the window `label`'s navigation policy on an address (Allow when it has
  // none), whose hand-off the shell carries out here: an address for the browser goes to the
  // window's open_elsewhere. The caller does the rest (stopping a load, closing an empty
  // pop-up) (window.cpp).
  NavigationDecision decide_navigation(const std::string& label, const std::string& uri);
  std::string label_of(WebKitWebView* view) const;
  // Folder inputs get a folder chooser (file_chooser.cpp).
  void connect_file_chooser(WebKitWebView* view);
  // Codecs that pages lack are asked of the desktop's installer (media_codecs.cpp), each once.
  void connect_codec_requests(WebKitWebView* view);
  std::set<std::string, std::less<>> codecs_requested;

  // Closing (closing.cpp), keyed by the window whose close was asked for.
  std::map<std::string, CloseRound, std::less<>> close_rounds;
  void close_window(const std::string& label, std::function<void()> agreed);
  void ask_next(const std::string& key);
  // The engine's "close" of a window's page: an answer to a round, or the page closing itself.
  void on_page_close(const std::string& label);
  void page_refused_to_close(const std::string& label);
  // Rounds that waited for `label` go on; false when none did.
  bool continue_rounds_asking(const std::string& label);
  void forget_closing(const std::string& label);
  void connect_close_question(const std::string& label, WebKitWebView* view);
  Window* window_or_null(std::string_view label) const;

  // Pop-ups (popup.cpp).
  WebKitWebView* create_popup(const std::string& opener_label, WebKitWebView* opener,
                              WebKitNavigationAction* action);
  void close_if_blank_popup(const std::string& label);
  void on_download_started(WebKitWebView* view);
  // A load of the view ended without a page: the policy stopped it or it became a download.
  void on_load_stopped(const std::string& label);
  void on_load_committed(const std::string& label, WebKitWebView* view);
  // What the web process tells of the frames (frame_actions.cpp): the person's actions and
  // the main frame's documents. False for a message of another kind.
  bool on_frame_message(const std::string& label, WebKitWebView* view, WebKitUserMessage* message);
  // The person's action that may open a window now, used up by that window; null when there is
  // none (none happened lately, or it opened a window already).
  const UserAction* take_action_for_window(const std::string& label);
  // The main frame shows a document of another site (an empty page that such a site's frame
  // sent it to, or a pop-up it filled): a pop-up closes, a window goes back to its own pages.
  void leave_foreign_document(const std::string& label);
  void edit_context_menu(const std::string& label, WebKitWebView* view, WebKitContextMenu* menu,
                         WebKitHitTestResult* hit);

  // The error page (load_failure.cpp). `show_error_page` returns false when the failure is
  // not one to show (a load stopped on purpose).
  bool show_error_page(const std::string& label, WebKitWebView* view, const char* uri,
                       const GError* error);
  // Called for every navigation of the view, with its address.
  void leave_error_page(const std::string& label, WebKitWebView* view, std::string_view uri);
  void retry_failed_load(const std::string& label);
  // The page in place of one whose web process ended again soon after it was loaded anew; it
  // is left only by the person (its button, a reload).
  void show_crash_page(WebKitWebView* view, const std::string& uri);
  // The web process of a window's page ending or hanging (engine_watch.cpp).
  void watch_engine(const std::string& label, WebKitWebView* view, GtkWidget* bar);
  GtkWidget* unresponsive_bar_new(const std::string& label);
  void watch_network();
  [[noreturn]] void finish_and_exit();
};

} // namespace corvane::shell
