#pragma once
// The application builder, the running application and the handle that callbacks, commands
// and tasks copy.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "shell/commands.hpp"
#include "shell/config.hpp"
#include "shell/page_feed.hpp"
#include "shell/tasks.hpp"

namespace corvane::shell {

class App;
class AppHandle;
class Invocation;
class Window;
struct WindowOptions;
struct Menu;
struct DownloadHandlers;
class MenuItemHandle;

struct AppEvent {
  enum class Kind { Ready, WindowDestroyed, MenuActivated, Exit };
  Kind kind;
  std::string label; // the window label or menu id concerned, if any
};

// A facility of the shell: initialised in registration order while the application is built,
// shut down in reverse order before the process ends or restarts.
class Facility {
public:
  virtual ~Facility() = default;
  virtual std::string_view name() const noexcept = 0;
  virtual Status init(const AppHandle& app) = 0;
  virtual void shutdown() noexcept {}
  // A script that the pages of the program's window `window_label` run in their top document
  // before their own scripts, after the command channel's; empty for none. Main thread.
  virtual std::string page_script(const AppHandle&, std::string_view /*window_label*/) const {
    return {};
  }
  // Whether it must be ready before the toolkit starts or any window exists. The others are
  // initialised while the first window's page loads; the order of all of them stays the
  // registration order.
  virtual bool precedes_windows() const noexcept { return false; }
};

using SetupHook = std::function<Status(const AppHandle&)>;
using EventHandler = std::function<void(const AppHandle&, const AppEvent&)>;
// `window` is the label of the window whose menu bar or keys chose the entry: every window has
// the menu's keys, only the main window its bar.
using MenuHandler =
    std::function<void(const AppHandle&, std::string_view id, std::string_view window)>;
// Event payloads keep their members in the order they were written, which is part of a payload's
// format.
using Listener = std::function<void(const nlohmann::ordered_json& payload)>;

namespace detail {
[[noreturn]] void missing(const char* what, const std::type_info& type);
}

// Keeps the program running while it lives, though its last window closes: work that a peer
// was told is done (a hand-over it accepted) finishes first. Move-only; any thread.
class KeepAlive {
public:
  KeepAlive() = default;
  explicit KeepAlive(std::shared_ptr<App> app) : app_(std::move(app)) {}
  KeepAlive(KeepAlive&&) noexcept = default;
  KeepAlive& operator=(KeepAlive&& o) noexcept {
    release();
    app_ = std::move(o.app_);
    return *this;
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;
  ~KeepAlive() { release(); }
  explicit operator bool() const noexcept { return app_ != nullptr; }

private:
  void release() noexcept;
  std::shared_ptr<App> app_;
};

class AppHandle {
public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<App> app) : app_(std::move(app)) {}

  // State records and facilities by type, from any thread. A record that was never registered
  // is a programming error and ends the process.
  template <class T> T& state() const { return *static_cast<T*>(find_state(typeid(T))); }
  template <class T> T& facility() const { return *static_cast<T*>(find_facility(typeid(T))); }
  template <class T> T* try_facility() const {
    return static_cast<T*>(find_facility(typeid(T), false));
  }

  const Config& config() const;
  // What the command table grants: which pages of which windows may call which page command.
  const Permissions& permissions() const;
  TaskRuntime& tasks() const;
  const std::vector<std::string>& args() const;       // the command line as text
  const std::optional<std::string>& appimage() const; // APPIMAGE as recorded at start
  std::string executable() const;                     // the running executable's path

  // Runs `fn` on the main thread later, also when called there; nothing waits for it.
  void post(std::function<void()> fn) const;
  // Runs `fn` on the main thread and waits for its result; directly when already there.
  template <class F> auto call_on_main(F fn) const -> decltype(fn());
  bool on_main_thread() const;

  // Whether a window of that label exists now (any thread).
  bool has_window(std::string_view label) const;
  // Main thread only.
  Window* window(std::string_view label) const;
  Result<Window*> create_window(WindowOptions options) const;
  Status set_menu(Menu menu) const;
  void on_menu_event(MenuHandler handler) const;
  std::optional<MenuItemHandle> menu_item(std::string_view id) const;

  // How downloads of every web view are judged and reported.
  void on_downloads(DownloadHandlers handlers) const;

  // Application events, to every native listener (any thread).
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  // Any thread: hands the note to the page of the window `label` (its hook is called with the
  // note's value) and emits `event` with its payload, after every note fed before it and with
  // only a few notes in the page at once (PageFeed). `make` runs on the main thread as the note
  // goes out.
  void feed_page(std::string label, std::string event, std::function<PageNote()> make) const;
  void listen(std::string event, Listener listener) const;

  // Ends the event loop; the exit event follows.
  void exit(int code = 0) const;
  // Any thread: holds the program open until the token goes, or an empty token once the
  // program has begun to end (its exit can no longer wait).
  KeepAlive keep_alive() const;
  // Main thread: the exit event, facility shut-down, then the same program started again with
  // the same arguments (the AppImage file when there is one). Does not return.
  [[noreturn]] void restart() const;
  // Ends the process at once after the facilities' shut-down (a second launch that handed over).
  [[noreturn]] void terminate(int code) const;

  App* get() const noexcept { return app_.get(); }

private:
  void* find_state(const std::type_info& type) const;
  void* find_facility(const std::type_info& type, bool required = true) const;
  std::shared_ptr<App> app_;
};

class Builder {
public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  template <class F, class... Args> Builder& facility(Args&&... args) {
    add_facility(typeid(F), std::make_unique<F>(std::forward<Args>(args)...));
    return *this;
  }
  // Registers a state record built in place (records hold their own mutexes and do not move).
  template <class T, class... Args> Builder& state(Args&&... args) {
    auto p = std::make_shared<T>(std::forward<Args>(args)...);
    add_state(typeid(T), std::shared_ptr<void>(p, p.get()));
    return *this;
  }
  // A page command: its name, who may call it and its handler. The shell judges every page call
  // by the rows' grants and hands the calls they allow to the row's handler; a name given twice
  // fails the build.
  Builder& command(Command row);
  Builder& commands(std::vector<Command> rows);
  Builder& setup(SetupHook hook);
  // The options of the window that the setup hook will create first. The shell makes that
  // window and starts its load as soon as the toolkit has started, before the other facilities
  // and the setup hook, and shows it when the hook asks for a window with the same options;
  // nothing then reaches the program about it before. No options: nothing is made ahead.
  Builder& first_window(std::function<std::optional<WindowOptions>(const AppHandle&)> options);

  // Initialises the facilities in registration order and the toolkit.
  Result<AppHandle> build(Config config, int argc, char** argv);

private:
  void add_facility(const std::type_info& type, std::unique_ptr<Facility> f);
  void add_state(const std::type_info& type, std::shared_ptr<void> p);
  std::shared_ptr<App> app_;
  std::vector<Command> commands_;
};

// Runs the event loop: the setup hook first, then events until the application exits.
// The exit event reaches the handler once, last. Never returns.
[[noreturn]] void run(const AppHandle& app, EventHandler handler);

// Implementation of call_on_main.
void post_and_wait(const AppHandle& app, std::function<void()> fn);
template <class F> auto AppHandle::call_on_main(F fn) const -> decltype(fn()) {
  using R = decltype(fn());
  if (on_main_thread())
    return fn();
  if constexpr (std::is_void_v<R>) {
    post_and_wait(*this, std::move(fn));
  } else {
    std::optional<R> result;
    post_and_wait(*this, [&] { result.emplace(fn()); });
    return std::move(*result);
  }
}

} // namespace corvane::shell
