#include "shell/window.hpp"

#include <algorithm>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"
#include "shell/channel.hpp"
#include "shell/page_requests.hpp"
#include "shell/spelling.hpp"
#include "shell/startup_marks.hpp"
#include "shell/web_process/channel_protocol.hpp"
#include "shell/web_process/protocol.hpp"
#include "shell/window_keys.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace {

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos)
    return {};
  std::string s(uri.substr(0, colon));
  for (auto& c : s)
    c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Opens the address in a pop-up of the page, as its own window.open would, so that the
// pop-up is related to its opener like every other (and has no way into the program). The
// script runs in a world of the shell's own, where the page's scripts cannot change window.open.
void open_beside(WebKitWebView* view, const std::string& uri) {
  std::string script = "window.open(" + nlohmann::json(uri).dump() + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      "corvane-links", nullptr, nullptr, nullptr, nullptr);
}

// Stops a load that the policy does not let in; an empty pop-up it was for then closes.
gboolean stop_unless_allowed(App& app, const std::string& label, WebKitPolicyDecision* decision,
                             const std::string& uri) {
  if (app.decide_navigation(label, uri) == NavigationDecision::Allow)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  app.popups.close_if_blank(label);
  return TRUE;
}

gboolean decide_navigation_action(App& app, const std::string& label, WebKitWebView* view,
                                  WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  app.downloads.note_navigation(label, uri, webkit_navigation_action_is_user_gesture(action));
  // Whatever the page or the program loads next replaces the error page.
  app.load_failures.leave_error_page(label, view, uri);
  auto scheme = scheme_of(uri);
  // A link followed with the middle button opens beside the page, which stays.
  if (webkit_navigation_action_get_mouse_button(action) == 2 &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    webkit_policy_decision_ignore(decision);
    if (app.decide_navigation(label, uri) == NavigationDecision::Allow)
      open_beside(view, uri);
    return TRUE;
  }
  // The engine asks here for frames too and cannot tell which frame navigates; main-frame
  // loads of web addresses are judged in the web process, before their request is sent.
  if (scheme == "http" || scheme == "https")
    return FALSE;
  return stop_unless_allowed(app, label, decision, uri);
}

gboolean decide_new_window(App& app, const std::string& label, WebKitWebView* view,
                           WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  webkit_policy_decision_ignore(decision);
  // One window only: an allowed new-window request loads in this window.
  if (app.decide_navigation(label, uri) == NavigationDecision::Allow) {
    webkit_web_view_load_uri(view, uri.c_str());
  }
  return TRUE;
}

gboolean decide_response(App& app, const std::string& label, WebKitPolicyDecision* decision) {
  // Main-frame loads of other sites never get this far; should one, its page is still not
  // shown.
  auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // A file is judged as a download, in any frame, and never replaces the page.
  if (app.downloads.judge_response(label, r))
    return TRUE;
  if (!webkit_response_policy_decision_is_main_frame_main_resource(r))
    return FALSE;
  std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
  return stop_unless_allowed(app, label, decision, uri);
}

gboolean on_decide_policy(App& app, const std::string& label, WebKitWebView* view,
                          WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    return decide_navigation_action(app, label, view, decision);
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    return decide_new_window(app, label, view, decision);
  case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    return decide_response(app, label, decision);
  default:
    return FALSE;
  }
}

// A main-frame load of a web address that never got a response (an unreachable server, a TLS
// failure) is judged here instead: a cancelled one shows no error page and the window stays.
bool judge_failed_load(App& app, const std::string& label, const char* uri) {
  if (!uri)
    return false;
  auto scheme = scheme_of(uri);
  if (scheme != "http" && scheme != "https")
    return false;
  return app.decide_navigation(label, uri) != NavigationDecision::Allow;
}

gboolean on_load_failed(App& app, const std::string& label, WebKitWebView* view,
                        WebKitLoadEvent event, gchar* uri, GError* error) {
  // Loads that the policy or the user stopped, or that became downloads, are not failures to
  // judge again. An empty pop-up closes when the policy cancels its load, or once its download
  // has started and its load has ended: closing it before would stop the download.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    app.popups.on_load_stopped(label);
    return FALSE;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  if (judge_failed_load(app, label, uri)) {
    app.popups.close_if_blank(label);
    return TRUE;
  }
  // A page that failed after it began to appear keeps what arrived.
  if (event != WEBKIT_LOAD_STARTED)
    return FALSE;
  return app.load_failures.show_error_page(label, view, uri, error);
}

gboolean on_load_failed_tls(App& app, const std::string& label, WebKitWebView* view, gchar* uri) {
  if (judge_failed_load(app, label, uri)) {
    app.popups.close_if_blank(label);
    return TRUE;
  }
  gerror_ptr error(g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, ""));
  return app.load_failures.show_error_page(label, view, uri, error.get());
}

// A main-frame load of another site that the web process stopped before it was sent: the
// policy decides what becomes of its address (the browser, for the program's policy). The
// web process's other messages tell of the frames.
gboolean on_user_message(App& app, const std::string& label, WebKitWebView* view,
                         WebKitUserMessage* message) {
  if (app.channel.on_message(label, message))
    return TRUE;
  if (g_strcmp0(webkit_user_message_get_name(message), web_process::kStoppedMessage) != 0)
    return app.on_frame_message(label, view, message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    std::string uri = g_variant_get_string(params, nullptr);
    if (app.decide_navigation(label, uri) == NavigationDecision::Allow) {
      g_debug("a stopped main-frame load was allowed afterwards and stays stopped: %s",
              uri.c_str());
    }
    // An empty pop-up whose load went to the browser closes once that load has ended.
    app.popups.on_sent_away(label);
  }
  return TRUE;
}

// The signals of a window's web view that the shell answers, the same for every kind of window.
void connect_view(App& app, const std::string& label, WebKitWebView* view) {
  bind_signal(app, view, "decide-policy", label, on_decide_policy);
  bind_signal(app, view, "load-failed", label, on_load_failed);
  bind_signal(app, view, "load-failed-with-tls-errors", label,
              [](App& app, const std::string& label, WebKitWebView* view, gchar* uri,
                 GTlsCertificate*,
                 GTlsCertificateFlags) { return on_load_failed_tls(app, label, view, uri); });
  bind_signal(app, view, "load-changed", label,
              [](App& app, const std::string& label, WebKitWebView* view, WebKitLoadEvent event) {
                if (event == WEBKIT_LOAD_STARTED) {
                  if (Window* w = app.windows.window(label))
                    w->on_load_started();
                  return;
                }
                if (event != WEBKIT_LOAD_COMMITTED)
                  return;
                app.load_failures.on_load_committed(view);
                app.popups.on_load_committed(label, view);
              });
  bind_signal(
      app, view, "create", label,
      [](App& app, const std::string& label, WebKitWebView* view, WebKitNavigationAction* action) {
        return GTK_WIDGET(app.popups.create(label, view, action));
      });
  bind_signal(app, view, "context-menu", label,
              [](App& app, const std::string& label, WebKitWebView* view, WebKitContextMenu* menu,
                 GdkEvent*, WebKitHitTestResult* hit) -> gboolean {
                app.popups.edit_context_menu(label, view, menu, hit);
                return FALSE;
              });
  // A user's close asks the pages first; the window goes when they agree.
  bind_signal(app, view, "close", label,
              [](App& app, const std::string& label, WebKitWebView*) { app.on_page_close(label); });
  // The channel's calls, main-frame loads of other sites that the web process stopped, and what
  // it tells of frames.
  bind_signal(app, view, "user-message-received", label, on_user_message);
  // Typing asks for the spelling dictionaries; the context menu, whose suggestions come from
  // them, needs them at once.
  bind_signal(app, view, "button-press-event", label,
              [](App& app, const std::string&, GtkWidget*, GdkEventButton* event) -> gboolean {
                if (event->button == GDK_BUTTON_SECONDARY)
                  app.load_spelling();
                return FALSE;
              });
}

// The window shows the colour from its first frame on: the X server fills the window with it
// when it maps, the toolkit paints it, and the web view paints it instead of white until the
// page's first paint.
void paint_background(GtkWindow* window, WebKitWebView* view, const GdkRGBA& colour) {
  webkit_web_view_set_background_color(view, &colour);
  gchar_ptr text(gdk_rgba_to_string(&colour));
  std::string rule = std::string("window { background-color: ") + text.get() + "; }";
  auto css = gobj<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  auto* copy = gdk_rgba_copy(&colour);
  g_signal_connect_data(
      window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) noexcept {
        // Deprecated for drawing, but still what sets the X window's own background.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gtk_widget_get_window(w), static_cast<GdkRGBA*>(data));
        G_GNUC_END_IGNORE_DEPRECATIONS
      }),
      copy, [](gpointer data, GClosure*) noexcept { gdk_rgba_free(static_cast<GdkRGBA*>(data)); },
      GConnectFlags{});
}

void add_script(WebKitUserContentManager* ucm, std::string_view source) {
  // A pop-up's page runs the scripts of the window that opened it; with an opener, a page is
  // in a pop-up, and the program's scripts stay out of it.
  std::string text = "if (window.opener === null) {\n" + std::string(source) + "\n}";
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
}

} // namespace

// ---- Window ----------------------------------------------------------------------------------

std::optional<std::string> web_origin(std::string_view url) {
  auto u = url::Url::parse(url);
  if (!u)
    return std::nullopt;
  auto origin = u->origin();
  if (origin.opaque)
    return std::nullopt;
  return origin.serialize();
}

Window::Window(std::weak_ptr<App> app, std::string label, GtkWindow* window, WebKitWebView* view,
               std::vector<std::string> own_origins)
    : app_(std::move(app)), label_(std::move(label)), window_(window), view_(view),
      own_origins_(std::move(own_origins)) {}

bool Window::is_own(std::string_view url) const {
  auto origin = web_origin(url);
  return origin &&
         std::find(own_origins_.begin(), own_origins_.end(), *origin) != own_origins_.end();
}

std::string Window::url() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

void Window::navigate(std::string_view url) {
  // Only a load still queued on the starting web process is raced; with none, there is nothing
  // to wait for.
  if (!load_started_ && webkit_web_view_is_loading(view_)) {
    held_navigation_ = url;
    return;
  }
  std::string u(url);
  webkit_web_view_load_uri(view_, u.c_str());
}

void Window::on_load_started() {
  load_started_ = true;
  if (!held_navigation_.empty())
    navigate(std::exchange(held_navigation_, {}));
}

void Window::on_web_process_ended() {
  load_started_ = false;
}

void Window::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool Window::retry_failed_load() {
  auto* failure = find_load_failure(view_);
  if (!failure || !(failure->showing || failure->page_pending))
    return false;
  webkit_web_view_load_uri(view_, failure->uri.c_str());
  return true;
}

void Window::reload() {
  // A page that does not answer would never run the script: its web process is ended instead.
  if (end_hung_web_process(view_))
    return;
  // On the error page, the page to load again is the one that failed, not the error page.
  if (!retry_failed_load()) {
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(web_process::kReloadMessage, nullptr), nullptr, nullptr,
        nullptr);
  }
}

double Window::zoom() const {
  return webkit_web_view_get_zoom_level(view_);
}

void Window::set_zoom(double factor) {
  webkit_web_view_set_zoom_level(view_, factor);
}

void Window::focus() {
  // Presenting would also un-minimise; a minimised window only gets its web view focused inside,
  // ready for when the person brings it back.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!minimised)
    gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::unminimize() {
  // Presenting un-minimises and activates at once: the window manager reports the new state
  // later, so a focus() right after this still sees the window as minimised.
  gtk_window_present(window_);
}

bool Window::is_focused() const {
  return gtk_window_is_active(window_) != FALSE;
}

void Window::request_attention() {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
    // Wayland has no urgency hint. GTK turns a present into an xdg-activation request, which a
    // compositor declines for a window the user is not working with and shows as one that
    // demands attention instead.
    gtk_window_present(window_);
    return;
  }
#endif
  gtk_window_set_urgency_hint(window_, TRUE);
}

void Window::close() {
  close_then(nullptr);
}

void Window::close_then(std::function<void()> agreed) {
  if (auto app = app_.lock())
    app->close_window(label_, std::move(agreed));
}

// ---- creation --------------------------------------------------------------------------------

void App::assemble_window(const std::string& label, GtkWindow* window, WebKitWebView* view) {
  WindowSlot& slot = *windows.find(label);
  bool own = !slot.is_popup();
  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  auto accel = gobj<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window, accel.get());
  connect_menu_accelerators(label, accel.get());
  connect_menu_gestures(label, window, view);
  GtkWidget* menu_bar = own && menu ? build_menu_bar(slot, accel.get()) : nullptr;
  if (menu_bar)
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  auto* unresponsive = unresponsive_bar_new(label);
  gtk_box_pack_start(GTK_BOX(box), unresponsive, FALSE, FALSE, 0);
  watch_engine(label, view, unresponsive);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  if (own)
    gtk_box_pack_end(GTK_BOX(box), downloads.bar_new(label), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  install_window_keys(window, view, GTK_BOX(box), menu_bar);
}

void App::add_page_scripts(const WindowSlot& slot, WebKitUserContentManager* ucm) {
  // The channel and the program's scripts belong to the windows the program made; pop-ups show
  // pages of the web app without any way into the program.
  if (slot.is_popup())
    return;
  channel.add_scripts(ucm);
  for (const auto& [type, facility] : facilities) {
    std::string script = facility->page_script(handle(), slot.options.label);
    if (!script.empty())
      add_script(ucm, script);
  }
  if (!slot.options.init_script.empty())
    add_script(ucm, slot.options.init_script);
}

NavigationDecision App::decide_navigation(const std::string& label, const std::string& uri) {
  const WindowSlot* slot = windows.find(label);
  if (!slot || !slot->options.on_navigation)
    return NavigationDecision::Allow;
  // Copies: the handlers may open, close or navigate windows.
  auto policy = slot->options.on_navigation;
  auto elsewhere = slot->options.open_elsewhere;
  NavigationDecision decision = policy(uri);
  if (decision == NavigationDecision::OpenInBrowser) {
    if (auto target = url::Url::parse(uri); target && elsewhere)
      elsewhere(target->href());
    else
      g_debug("an address for the browser had nowhere to go: %s", uri.c_str());
  }
  return decision;
}

void App::connect_window(const std::string& label, GtkWindow* window, WebKitWebView* view) {
  connect_view(*this, label, view);
  connect_close_question(label, view);
  // The title bar's close button and the window manager's close: the page is asked first.
  bind_signal(*this, window, "delete-event", label,
              [](App& app, const std::string& label, GtkWidget*, GdkEvent*) -> gboolean {
                Window* w = app.windows.window(label);
                if (!w)
                  return FALSE;
                w->close();
                return TRUE;
              });
  // The guards against other sites' dialogs and requests.
  connect_file_chooser(view);
  connect_codec_requests(view);
  web_process.add_own_origins(windows.find(label)->options.own_origins);
  guard_page_requests(*this, label, view);
  bind_signal(*this, window, "destroy", label, [](App& app, const std::string& label, GtkWidget*) {
    app.on_window_destroyed(label);
  });
  // The urgency hint is a request for attention while the window is not active; it ends when
  // the user comes to the window.
  g_signal_connect(window, "focus-in-event",
                   G_CALLBACK(+[](GtkWindow* w, GdkEvent*, gpointer) noexcept -> gboolean {
                     gtk_window_set_urgency_hint(w, FALSE);
                     return FALSE;
                   }),
                   nullptr);
  // Typing asks for the spelling dictionaries (the context menu asks at once, connect_view).
  // A shortcut (Ctrl+R, the zoom keys) or a key that only moves around types nothing to check,
  // and the dictionaries hold tens of megabytes for as long as the program runs.
  bind_signal(*this, window, "key-press-event", label,
              [](App& app, const std::string&, GtkWidget*, GdkEvent* event) -> gboolean {
                const GdkEventKey& key = event->key;
                const auto shortcut = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
                if (!(key.state & shortcut) && gdk_keyval_to_unicode(key.keyval) != 0)
                  app.load_spelling_soon();
                return FALSE;
              });
}

Status App::ensure_web_context() {
  if (context)
    return {};
  auto extension = web_process_extension_folder();
  if (!extension)
    return extension.error();
  std::string id = config.identifier;
  gchar_ptr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  gchar_ptr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  auto manager = gobj<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  context = gobj<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // One window showing one web app: the smallest cache model loads it as fast as the others
  // (measured with the start-up benchmark) and holds the least memory.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Cookies persist so that a signed-in page stays signed in after a restart.
  gchar_ptr cookies(g_build_filename(data_dir.get(), "cookies.txt", nullptr));
  g_mkdir_with_parents(data_dir.get(), 0700);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  // Spelling in the user's languages, with the host's dictionaries through the engine; the
  // languages the host has no dictionary for are left out. The dictionaries are read once the
  // person starts to type (load_spelling), not at start: reading a large one (Portuguese) holds
  // the main thread for a fifth of a second and the heap for tens of megabytes.
  webkit_web_context_set_spell_checking_enabled(context.get(), TRUE);
  downloads.watch(context.get());
  web_process.start(context.get(), *extension);
  return {};
}

namespace {

// Canonical forms, as the web process compares them.
std::vector<std::string> canonical_origins(const std::vector<std::string>& origins) {
  std::vector<std::string> own;
  for (const auto& o : origins) {
    if (auto origin = web_origin(o))
      own.push_back(*origin);
  }
  return own;
}

// Whether a window made ahead of time was made for these options: its handlers are the only
// things taken from the later call.
bool made_for(const WindowOptions& made, const WindowOptions& asked) {
  return made.url == asked.url && made.title == asked.title && made.width == asked.width &&
         made.height == asked.height && made.min_size == asked.min_size &&
         made.init_script == asked.init_script && made.background == asked.background &&
         made.own_origins == asked.own_origins;
}

} // namespace

void App::load_spelling() {
  if (spelling_loaded || !context)
    return;
  spelling_loaded = true;
  if (spelling_timer) {
    g_source_remove(spelling_timer);
    spelling_timer = 0;
  }
  auto languages = spelling_languages(g_getenv("LANGUAGE"), g_getenv("LC_ALL"),
                                      g_getenv("LC_MESSAGES"), g_getenv("LANG"), config.language);
  std::vector<const char*> names;
  for (const auto& l : languages)
    names.push_back(l.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context.get(), names.data());
}

void App::load_spelling_soon() {
  if (spelling_loaded || spelling_timer)
    return;
  // A moment after the first key, so that the keys typed right after it (a menu opened from
  // the keyboard, the first word) are not held up while the dictionaries are read.
  spelling_timer = bind_timeout(*this, 1000, {}, [](App& app, const std::string&) -> gboolean {
    app.spelling_timer = 0;
    app.load_spelling();
    return G_SOURCE_REMOVE;
  });
}

// The web view of a window of the program's own, with its page scripts and its channel.
WebKitWebView* App::view_new(const WindowOptions& options) {
  auto ucm = gobj<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WindowSlot pending;
  pending.options.label = options.label;
  pending.options.init_script = options.init_script;
  add_page_scripts(pending, ucm.get());
  channel.attach(options.label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", ucm.get(), nullptr));
  if (view)
    startup_mark("web-view-created");
  return view;
}

// The toplevel around a view: its title, size and background. It owns the view from here on;
// the view is packed with the rest when the window is shown.
GtkWindow* App::chrome_new(const WindowOptions& options, WebKitWebView* view) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window)
    return nullptr;
  g_object_set_data_full(G_OBJECT(window), "corvane-view", g_object_ref_sink(view), g_object_unref);
  GdkRGBA background;
  bool coloured = !options.background.empty() &&
                  gdk_rgba_parse(&background, options.background.c_str()) && background.alpha == 1;
  if (coloured)
    paint_background(window, view, background);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = options.min_size->first;
    hints.min_height = options.min_size->second;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  return window;
}

Result<WindowSlot*> App::make_window(WindowOptions options) {
  if (options.label.empty())
    return fail("a window needs a label");
  if (windows.contains(options.label))
    return fail("a window labelled " + options.label + " exists");
  if (auto started = ensure_web_context(); !started)
    return started.error();
  options.own_origins = canonical_origins(options.own_origins);
  auto* view = view_new(options);
  if (!view)
    return fail("cannot create the web view");
  auto* window = chrome_new(options, view);
  if (!window) {
    // Never packed: its floating reference is taken and dropped.
    gobj<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    return fail("cannot create the window");
  }
  auto& slot = windows.add(options.label);
  slot.options = options;
  slot.window = std::make_unique<Window>(weak_app(*this), options.label, window, view,
                                         std::move(options.own_origins));
  connect_window(options.label, window, view);

  // The load starts before the window is shown: the engine launches the web process here, and
  // the page's path (that process starting, its request, its first layout) is the longer one.
  webkit_web_view_load_uri(view, options.url.c_str());
  startup_mark("load-started");
  return &slot;
}

Window* App::show_window(WindowSlot& slot) {
  GtkWindow* window = slot.window->gtk_window();
  WebKitWebView* view = slot.window->web_view();
  slot.made_ahead = false;
  windows.publish(slot.window->label());
  assemble_window(slot.window->label(), window, view);
  g_object_set_data(G_OBJECT(window), "corvane-view", nullptr);
  gtk_widget_show_all(GTK_WIDGET(window));
  // Flushed, so the window is on screen before the main loop next runs.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  startup_mark("window-shown");
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return slot.window.get();
}

void App::make_window_ahead(WindowOptions options) {
  // Whatever goes wrong here goes wrong again in create_window, which reports it.
  if (auto made = make_window(std::move(options)))
    (*made)->made_ahead = true;
}

void App::discard_windows_made_ahead() {
  std::vector<GtkWidget*> unused;
  for (auto& [label, slot] : windows) {
    if (slot.made_ahead)
      unused.push_back(GTK_WIDGET(slot.window->gtk_window()));
  }
  for (auto* w : unused)
    gtk_widget_destroy(w);
}

Result<Window*> AppHandle::create_window(WindowOptions options) const {
  App& app = *app_;
  if (WindowSlot* ahead = app.windows.find(options.label); ahead && ahead->made_ahead) {
    WindowOptions asked = options;
    asked.own_origins = canonical_origins(options.own_origins);
    if (made_for(ahead->options, asked)) {
      asked.own_origins = ahead->options.own_origins;
      ahead->options = std::move(asked);
      return app.show_window(*ahead);
    }
    gtk_widget_destroy(GTK_WIDGET(ahead->window->gtk_window()));
  }
  auto made = app.make_window(std::move(options));
  if (!made)
    return made.error();
  return app.show_window(**made);
}

} // namespace corvane::shell
