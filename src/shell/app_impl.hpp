#pragma once
// The shell's internal application object, shared by its own sources only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/gobj.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace corvane::shell {

struct WindowSlot {
  std::unique_ptr<Window> window;
  WindowOptions options;
  // Menu item widgets of this window by id, to apply enabled-state changes.
  std::multimap<std::string, GtkWidget*, std::less<>> items;
};

class App : public std::enable_shared_from_this<App> {
 public:
  Config config;
  std::vector<std::string> args;
  std::vector<std::string> raw_argv;  // as given, for a restart
  std::optional<std::string> appimage;
  std::thread::id main_thread;
  TaskRuntime tasks;

  std::vector<std::pair<std::type_index, std::unique_ptr<Facility>>> facilities;
  size_t facilities_started = 0;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler commands;
  SetupHook setup;
  EventHandler events;

  // Main thread only.
  std::map<std::string, WindowSlot, std::less<>> windows;
  std::optional<Menu> menu;
  std::map<std::string, bool, std::less<>> item_enabled;  // overrides by id
  std::vector<MenuHandler> menu_handlers;
  gobj<WebKitWebContext> context;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool restart_requested = false;
  bool exit_delivered = false;

  std::mutex listeners_m;
  std::multimap<std::string, Listener, std::less<>> listeners;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void ensure_web_context();
  void deliver(const AppEvent& e);
  void shutdown_facilities() noexcept;
  void on_window_destroyed(const std::string& label);
  // Gives the pages of the window `label` the command channel.
  void attach_channel(WebKitUserContentManager* content, const std::string& label);
  void handle_channel_call(const std::string& label, const ChannelCall& call, Responder responder);
  void activate_menu_item(const std::string& label, const TextItem& item);
  GtkWidget* build_menu_bar(WindowSlot& slot, GtkAccelGroup* accel);
  [[noreturn]] void finish_and_exit();
};

}  // namespace corvane::shell
