#include "shell/app.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/app_impl.hpp"
#include "shell/channel.hpp"
#include "shell/rendering.hpp"
#include "shell/startup_marks.hpp"
#include "text/text.hpp"

namespace corvane::shell {

namespace detail {
void missing(const char* what, const std::type_info& type) {
  std::fprintf(stderr, "corvane: no %s registered for type %s\n", what, type.name());
  std::abort();
}
} // namespace detail

namespace {

// Compared after resolving links, since /proc/self/exe names the resolved file while APPDIR
// may name the mount point through a link.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  if (ec || p.empty())
    return false;
  auto d = std::filesystem::weakly_canonical(dir, ec);
  if (ec || d.empty())
    return false;
  // A trailing separator leaves an empty last element, which every path "contains".
  if (!d.has_filename())
    d = d.parent_path();
  auto [d_it, p_it] = std::mismatch(d.begin(), d.end(), p.begin(), p.end());
  return d_it == d.end() && p_it != p.end();
}

// Command lines and paths are text to the program; a launch that hands over converts its
// arguments the same way, so both launches read the same link.
std::string as_text(const char* s) {
  return text::utf8_decode(s);
}

// GLib callbacks that run one std::function posted from any thread.
gboolean run_posted(gpointer data) noexcept {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) noexcept {
  delete static_cast<std::function<void()>*>(data);
}

// GTK names the accessible application after the program name, which is the application id;
// screen readers announce the product name instead. The root accessible is one object for the
// whole process, so its class's name function is the one place to say so.
void name_accessible_application(const std::string& product_name) {
  if (product_name.empty())
    return;
  AtkObject* root = atk_get_root();
  if (!root)
    return;
  ATK_OBJECT_GET_CLASS(root)->get_name =
      +[](AtkObject*) noexcept -> const gchar* { return g_get_application_name(); };
}

// The process ends with _exit, which skips the sanitizer's own leak check at exit, so a
// sanitizer build runs it here: a leak then ends the process with the sanitizer's status.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  _exit(code);
}

} // namespace

// ---- AppHandle -------------------------------------------------------------------------------

void* AppHandle::find_state(const std::type_info& type) const {
  auto it = app_->states.find(std::type_index(type));
  if (it == app_->states.end())
    detail::missing("state record", type);
  return it->second.get();
}

void* AppHandle::find_facility(const std::type_info& type, bool required) const {
  for (auto& [t, f] : app_->facilities) {
    if (t == std::type_index(type))
      return f.get();
  }
  if (required)
    detail::missing("facility", type);
  return nullptr;
}

const Config& AppHandle::config() const {
  return app_->config;
}
const Permissions& AppHandle::permissions() const {
  return app_->commands.permissions();
}
TaskRuntime& AppHandle::tasks() const {
  return app_->tasks;
}
const std::vector<std::string>& AppHandle::args() const {
  return app_->args;
}
const std::optional<std::string>& AppHandle::appimage() const {
  return app_->appimage;
}

std::string AppHandle::executable() const {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec)
    return p.string();
  return app_->raw_argv.empty() ? std::string() : app_->raw_argv.front();
}

void AppHandle::post(std::function<void()> fn) const {
  // Always a source of the main context, never a direct call: g_main_context_invoke would run
  // the closure on the calling thread whenever the loop is not running yet (during start-up),
  // and window work must only ever run on the main thread. The source owns the closure and
  // frees it through the destroy notify.
  auto* data = new std::function<void()>(std::move(fn)); // NOLINT(owned by the GLib source)
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, data, free_posted);
}

bool AppHandle::on_main_thread() const {
  return std::this_thread::get_id() == app_->main_thread;
}

void post_and_wait(const AppHandle& app, std::function<void()> fn) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto w = std::make_shared<Wait>();
  app.post([w, fn = std::move(fn)] {
    fn();
    std::lock_guard<std::mutex> g(w->m);
    w->done = true;
    w->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(w->m);
  w->cv.wait(lock, [&] { return w->done; });
}

Window* AppHandle::window(std::string_view label) const {
  const WindowSlot* slot = app_->windows.find(label);
  return !slot || slot->made_ahead ? nullptr : slot->window.get();
}

bool AppHandle::has_window(std::string_view label) const {
  return app_->windows.published(label);
}

void AppHandle::on_menu_event(MenuHandler handler) const {
  app_->menu_handlers.push_back(std::move(handler));
}

void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  std::vector<Listener> targets;
  {
    std::lock_guard<std::mutex> g(app_->listeners_m);
    auto [b, e] = app_->listeners.equal_range(event);
    for (auto it = b; it != e; ++it)
      targets.push_back(it->second);
  }
  for (auto& l : targets)
    l(payload);
}

void AppHandle::feed_page(std::string label, std::string event,
                          std::function<PageNote()> make) const {
  app_->page_feed.push(*this, std::move(label), std::move(event), std::move(make));
}

void AppHandle::listen(std::string event, Listener listener) const {
  std::lock_guard<std::mutex> g(app_->listeners_m);
  app_->listeners.emplace(std::move(event), std::move(listener));
}

void AppHandle::exit(int code) const {
  auto app = app_;
  post([app, code] {
    app->exit_code = code;
    app->begin_ending();
  });
}

KeepAlive AppHandle::keep_alive() const {
  std::lock_guard<std::mutex> g(app_->life_m);
  if (app_->life.ending)
    return {};
  ++app_->life.holds;
  return KeepAlive(app_);
}

void KeepAlive::release() noexcept {
  auto app = std::move(app_);
  if (!app)
    return;
  bool end_now = false;
  {
    std::lock_guard<std::mutex> g(app->life_m);
    end_now = --app->life.holds == 0 && std::exchange(app->life.end_waiting, false);
  }
  if (end_now)
    app->handle().post([app] { app->end_when_free(); });
}

void AppHandle::restart() const {
  app_->restart_requested = true;
  app_->finish_and_exit();
}

void AppHandle::terminate(int code) const {
  app_->shutdown_facilities();
  end_process(code);
}

// ---- App -------------------------------------------------------------------------------------

void App::deliver(const AppEvent& e) {
  if (exit_delivered)
    return;
  if (e.kind == AppEvent::Kind::Exit)
    exit_delivered = true;
  if (events)
    events(handle(), e);
}

void App::shutdown_facilities() noexcept {
  while (facilities_started > 0) {
    --facilities_started;
    facilities[facilities_started].second->shutdown();
  }
}

App::App() = default;
App::~App() = default;

std::weak_ptr<App> weak_app(App& app) noexcept {
  return app.weak_from_this();
}

void App::on_window_destroyed(const std::string& label) {
  const WindowSlot* slot = windows.find(label);
  if (!slot)
    return;
  bool popup = slot->is_popup();
  bool made_ahead = slot->made_ahead;
  windows.remove(label);
  downloads.forget_window(label);
  popups.forget_window(label);
  forget_closing(label);
  if (!made_ahead)
    deliver({AppEvent::Kind::WindowDestroyed, label});
  if (!popup) {
    // Pop-ups end with the window they belong to.
    std::vector<GtkWidget*> owned;
    for (const auto& l : windows.popups_of(label)) {
      if (Window* w = windows.window(l))
        owned.push_back(GTK_WIDGET(w->gtk_window()));
    }
    for (auto* w : owned)
      gtk_widget_destroy(w);
  }
  // Nothing keeps the program alive without a window of its own; pop-ups do not.
  if (!windows.any_own())
    end_when_free();
}

void App::end_when_free() {
  // A window may have come back meanwhile (a sign-in that was waited for creates one).
  if (windows.any_own())
    return;
  {
    // The check and the start of the end are one step: a hand-over that took a hold in between
    // would be accepted by a program that then ends without acting on it.
    std::lock_guard<std::mutex> g(life_m);
    if (life.holds > 0) {
      life.end_waiting = true;
      return;
    }
    life.ending = true;
  }
  begin_ending();
}

void App::begin_ending() {
  {
    std::lock_guard<std::mutex> g(life_m);
    life.ending = true;
  }
  if (loop)
    g_main_loop_quit(loop);
}

void App::finish_and_exit() {
  {
    std::lock_guard<std::mutex> g(life_m);
    life.ending = true;
  }
  deliver({AppEvent::Kind::Exit, {}});
  downloads.abandon();
  // Facilities let go of what a new process needs (the single-instance name) before it starts.
  shutdown_facilities();
  int code = exit_code;
  if (restart_requested) {
    std::string program = appimage ? *appimage : handle().executable();
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (size_t i = 1; i < raw_argv.size(); ++i)
      argv.push_back(raw_argv[i].data());
    argv.push_back(nullptr);
    gerror_ptr err;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       err.out())) {
      code = 1;
    }
  }
  end_process(code);
}

// ---- Builder ---------------------------------------------------------------------------------

namespace {

// The command line as given (for a restart) and as text, and the AppImage the program runs
// from, if any.
void read_launch(App& app, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    app.raw_argv.emplace_back(argv[i]);
    app.args.push_back(as_text(argv[i]));
  }
  if (const char* a = g_getenv("APPIMAGE"); a && *a) {
    // APPIMAGE and APPDIR pass on to every program an AppImage starts. When APPDIR names a folder
    // this executable is not in, both came from another program's AppImage, and this program
    // runs from its own file.
    const char* dir = g_getenv("APPDIR");
    if (!dir || !*dir || lies_inside(app.handle().executable(), dir))
      app.appimage = as_text(a);
  }
}

// The desktop knows the program by its application id: set before the toolkit starts, it
// becomes the X11 WM_CLASS and the Wayland app id, which docks match to the desktop entry of
// the same name. People (and screen readers) see the product name. False without a display.
bool start_toolkit(const Config& config, int& argc, char**& argv) {
  if (!config.identifier.empty())
    g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty())
    g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv))
    return false;
  // The toolkit finds the classes its own widget templates name by looking their type functions
  // up among the program's global symbols, and registers every class it has when that fails. The
  // launcher loads the core, and with it the toolkit, as a local library: made global here, the
  // toolkit is searched as in any program linked to it, and a template (the find bar's, a
  // dialog's) registers only what it uses.
  Dl_info toolkit{};
  if (dladdr(reinterpret_cast<void*>(&gtk_init_check), &toolkit) && toolkit.dli_fname) {
    // The reference it takes is the toolkit's, loaded for as long as the program runs anyway.
    if (!dlopen(toolkit.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL))
      g_debug("the toolkit stays a local library: %s", dlerror());
  }
  // GTK derives the WM_CLASS class from the program name with its first letter capitalised;
  // both halves carry the id so that StartupWMClass matches either way.
  if (!config.identifier.empty())
    gdk_set_program_class(config.identifier.c_str());
  return true;
}

void set_default_icon(std::string_view png) {
  if (png.empty())
    return;
  auto loader = gobj<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (loader &&
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      gtk_window_set_default_icon(icon);
  }
}

} // namespace

Builder::Builder() : app_(std::make_shared<App>()) {}
Builder::~Builder() = default;

void Builder::add_facility(const std::type_info& type, std::unique_ptr<Facility> f) {
  app_->facilities.emplace_back(std::type_index(type), std::move(f));
}
void Builder::add_state(const std::type_info& type, std::shared_ptr<void> p) {
  app_->states[std::type_index(type)] = std::move(p);
}
Builder& Builder::command(Command row) {
  commands_.push_back(std::move(row));
  return *this;
}
Builder& Builder::commands(std::vector<Command> rows) {
  for (auto& row : rows)
    commands_.push_back(std::move(row));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  app_->setup = std::move(hook);
  return *this;
}
Builder&
Builder::first_window(std::function<std::optional<WindowOptions>(const AppHandle&)> options) {
  app_->first_window = std::move(options);
  return *this;
}

Result<AppHandle> Builder::build(Config config, int argc, char** argv) {
  App& app = *app_;
  auto commands = CommandTable::make(config.frontend_location, std::move(commands_));
  if (!commands)
    return commands.error();
  app.commands = std::move(commands).value();
  app.config = std::move(config);
  app.main_thread = std::this_thread::get_id();
  read_launch(app, argc, argv);
  AppHandle handle = app.handle();

  // Before any thread starts: the rendering path is chosen through the environment. The engine
  // loads its OpenGL driver itself when the load starts: loading it beforehand on a thread of
  // its own held the toolkit's start behind the dynamic loader's lock, and the page came later.
  choose_rendering_path();
  auto init_facilities = [&](size_t end) -> Status {
    for (; app.facilities_started < end; ++app.facilities_started) {
      auto& f = app.facilities[app.facilities_started].second;
      if (auto s = f->init(handle); !s) {
        app.shutdown_facilities();
        return fail(std::string(f->name()) + ": " + s.error().message);
      }
    }
    return {};
  };
  // The facilities that must come before any window: a second launch hands over and ends
  // here, before the toolkit or the web engine is touched.
  size_t early = 0;
  for (size_t i = 0; i < app.facilities.size(); ++i) {
    if (app.facilities[i].second->precedes_windows())
      early = i + 1;
  }
  if (auto s = init_facilities(early); !s)
    return s.error();

  if (!start_toolkit(app.config, argc, argv)) {
    app.shutdown_facilities();
    return fail("cannot open display");
  }
  startup_mark("display-connected");
  choose_scrollbars();

  // The page first: the web process, whose path to the first paint is the longest, starts now,
  // and everything else of the start runs while it does.
  if (app.first_window) {
    if (auto options = app.first_window(handle))
      app.make_window_ahead(std::move(*options));
  }
  if (auto s = init_facilities(app.facilities.size()); !s)
    return s.error();
  startup_mark("facilities-ready");

  name_accessible_application(app.config.product_name);
  set_default_icon(app.config.default_window_icon_png);
  return handle;
}

void run(const AppHandle& handle, EventHandler handler) {
  App& app = *handle.get();
  app.events = std::move(handler);
  app.loop = g_main_loop_new(nullptr, FALSE);
  // The setup hook runs before the loop delivers anything else.
  startup_mark("setup");
  if (app.setup) {
    if (auto s = app.setup(handle); !s) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   s.error().message.c_str());
      app.exit_code = 1;
      app.shutdown_facilities();
      std::fflush(stderr);
      _exit(1);
    }
  }
  app.discard_windows_made_ahead();
  startup_mark("setup-done");
  startup_mark_when_idle("main-loop-idle");
  app.deliver({AppEvent::Kind::Ready, {}});
  if (!app.windows.empty())
    g_main_loop_run(app.loop);
  app.finish_and_exit();
}

} // namespace corvane::shell
