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
#include "shell/channel_host.hpp"
#include "shell/download_manager.hpp"
#include "shell/gobj.hpp"
#include "shell/load_failures.hpp"
#include "shell/menu.hpp"
#include "shell/popups.hpp"
#include "shell/web_process_host.hpp"
#include "shell/window.hpp"
#include "shell/window_registry.hpp"

namespace corvane::shell {

// A close the person asked for, while its pages are asked one after another.
struct CloseRound {
  std::vector<std::string> to_ask; // labels, the window's pop-ups first and the window last
  std::string asking;              // the window whose page is being asked, if any
  std::function<void()> agreed;    // what follows once all agreed; empty: destroy the window
};

// Ends the web process of a page that does not answer and loads the page again; false when it
// answers (engine_watch.cpp).
bool end_hung_web_process(WebKitWebView* view);

// The application: what the program gave it, its parts, and what joins them (the windows'
// creation and signals, menus, closing). Each part owns its own state; this file says where
// each piece lives.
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

  // The parts, main thread only (each in the file of its name).
  WindowRegistry windows;
  ChannelHost channel{*this};
  DownloadManager downloads{*this};
  LoadFailures load_failures{*this};
  Popups popups{*this};
  WebProcessHost web_process{*this};

  // The menu (menu.cpp), main thread only.
  std::optional<Menu> menu;
  std::map<std::string, bool, std::less<>> item_enabled; // overrides by id
  std::vector<MenuHandler> menu_handlers;

  gobj<WebKitWebContext> context;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool restart_requested = false;
  bool exit_delivered = false;

  // Whether the program has begun to end, and what still holds it open (KeepAlive). The end
  // that the last window's close asks for waits while something holds it (app.cpp).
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

  PageFeed page_feed;

  std::mutex listeners_m;
  std::multimap<std::string, Listener, std::less<>> listeners;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void deliver(const AppEvent& e);
  void shutdown_facilities() noexcept;
  void on_window_destroyed(const std::string& label);
  [[noreturn]] void finish_and_exit();

  // Windows (window.cpp). The window the program will ask for first, made while the
  // application is built.
  std::function<std::optional<WindowOptions>(const AppHandle&)> first_window;
  // A window with its web view, its page loading, not shown and without the menu bar.
  Result<WindowSlot*> make_window(WindowOptions options);
  WebKitWebView* view_new(const WindowOptions& options);
  GtkWindow* chrome_new(const WindowOptions& options, WebKitWebView* view);
  Window* show_window(WindowSlot& slot);
  void make_window_ahead(WindowOptions options);
  // Windows made ahead that the program did not ask for by the end of the setup hook.
  void discard_windows_made_ahead();
  Status ensure_web_context();
  // The window's content (menu bar in windows of the program's own, find bar, web view,
  // download bar) and its keys, the same for every kind of window.
  void assemble_window(const std::string& label, GtkWindow* window, WebKitWebView* view);
  // The page scripts of a window (the channel and its initialization script; none in pop-ups).
  void add_page_scripts(const WindowSlot& slot, WebKitUserContentManager* ucm);
  // Signals of a window and its web view, the same for every kind of window.
  void connect_window(const std::string& label, GtkWindow* window, WebKitWebView* view);
  // The answer of the window `label`'s navigation policy on an address (Allow when it has
  // none), whose hand-off the shell carries out here: an address for the browser goes to the
  // window's open_elsewhere. The caller does the rest (stopping a load, closing an empty
  // pop-up).
  NavigationDecision decide_navigation(const std::string& label, const std::string& uri);
  // Spelling's dictionaries, read once the person starts to type in a window.
  bool spelling_loaded = false;
  guint spelling_timer = 0;
  void load_spelling();
  void load_spelling_soon();

  // The menu (menu.cpp).
  void activate_menu_item(const std::string& label, const TextItem& item);
  GtkWidget* build_menu_bar(WindowSlot& slot, GtkAccelGroup* accel);
  // Control with the wheel and touchpad pinches choose the menu's entries for those gestures
  // in the window `label`.
  void connect_menu_gestures(const std::string& label, GtkWindow* window, WebKitWebView* view);
  // The enabled entry for `gesture`, activated in the window `label`; false when there is none.
  bool activate_gesture(const std::string& label, Gesture gesture);
  void connect_menu_accelerators(const std::string& label, GtkAccelGroup* accel);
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

  // What the web process tells of the frames (frame_actions.cpp): the person's actions and
  // the main frame's documents. False for a message of another kind.
  bool on_frame_message(const std::string& label, WebKitWebView* view, WebKitUserMessage* message);
  // The person's action that may open a window now, used up by that window; null when there is
  // none (none happened lately, or it opened a window already).
  const UserAction* take_action_for_window(const std::string& label);
  // The main frame shows a document of another site (an empty page that such a site's frame
  // sent it to, or a pop-up it filled): a pop-up closes, a window goes back to its own pages.
  void leave_foreign_document(const std::string& label);

  // The web process of a window's page ending or hanging (engine_watch.cpp).
  void watch_engine(const std::string& label, WebKitWebView* view, GtkWidget* bar);
  GtkWidget* unresponsive_bar_new(const std::string& label);
};

} // namespace corvane::shell
