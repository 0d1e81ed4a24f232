#include "shell/window.hpp"

#include <string>

#include "shell/app_impl.hpp"
#include "shell/channel.hpp"
#include "shell/startup_marks.hpp"

namespace corvane::shell {

namespace {

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

struct PolicyContext {
  std::weak_ptr<App> app;
  std::string label;
};

NavigationDecision decide(App& app, const std::string& label, const std::string& uri) {
  auto it = app.windows.find(label);
  if (it == app.windows.end() || !it->second.options.on_navigation) return NavigationDecision::Allow;
  // Copy: the handler may open, close or navigate windows.
  auto handler = it->second.options.on_navigation;
  return handler(uri);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* ctx = static_cast<PolicyContext*>(data);
  auto app = ctx->app.lock();
  if (!app) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto scheme = scheme_of(uri);
      // The engine asks here for subframes too and cannot tell which frame navigates, so web
      // addresses are judged once the main frame's response (or failure) shows that they load
      // the main frame.
      if (scheme == "http" || scheme == "https") return FALSE;
      if (decide(*app, ctx->label, uri) == NavigationDecision::Cancel) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      // One window only: an allowed new-window request loads in this window.
      if (decide(*app, ctx->label, uri) == NavigationDecision::Allow) {
        webkit_web_view_load_uri(view, uri.c_str());
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
      std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
      if (decide(*app, ctx->label, uri) == NavigationDecision::Cancel) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// A main-frame load of a web address that never got a response (an unreachable server, a TLS
// failure) is judged here instead: a cancelled one shows no error page and the window stays.
gboolean judge_failed_load(WebKitWebView*, const char* uri, PolicyContext* ctx) {
  auto app = ctx->app.lock();
  if (!app || !uri) return FALSE;
  auto scheme = scheme_of(uri);
  if (scheme != "http" && scheme != "https") return FALSE;
  return decide(*app, ctx->label, uri) == NavigationDecision::Cancel;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) noexcept {
  // Loads that the policy or the user stopped are not failures to judge again.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  return judge_failed_load(view, uri, static_cast<PolicyContext*>(data));
}

gboolean on_load_failed_tls(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                            GTlsCertificateFlags, gpointer data) noexcept {
  return judge_failed_load(view, uri, static_cast<PolicyContext*>(data));
}

void free_policy_context(gpointer data, GClosure*) noexcept {
  delete static_cast<PolicyContext*>(data);
}

void free_policy_data(gpointer data) noexcept { delete static_cast<PolicyContext*>(data); }

void on_destroy(GtkWidget*, gpointer data) noexcept {
  auto* ctx = static_cast<PolicyContext*>(data);
  if (auto app = ctx->app.lock()) app->on_window_destroyed(ctx->label);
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
  std::string text(source);
  auto* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                        nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

// ---- Window ----------------------------------------------------------------------------------

Window::Window(std::string label, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view) {}

std::string Window::url() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

Status Window::navigate(std::string_view url) {
  std::string u(url);
  webkit_web_view_load_uri(view_, u.c_str());
  return {};
}

void Window::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Status Window::set_zoom(double factor) {
  webkit_web_view_set_zoom_level(view_, factor);
  return {};
}

Status Window::focus() {
  // Presenting would also un-minimise; a minimised window only gets its web view focused inside,
  // ready for when the person brings it back.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!minimised)
    gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Status Window::unminimize() {
  // Presenting un-minimises and activates at once: the window manager reports the new state
  // later, so a focus() right after this still sees the window as minimised.
  gtk_window_present(window_);
  return {};
}

Result<bool> Window::is_focused() const { return gtk_window_is_active(window_) != FALSE; }

Status Window::request_attention(bool critical) {
  // Both kinds map to the urgency hint on X11; only the informational one is used.
  (void)critical;
  gtk_window_set_urgency_hint(window_, TRUE);
  return {};
}

void Window::close() { gtk_window_close(window_); }

// ---- creation --------------------------------------------------------------------------------

void App::ensure_web_context() {
  if (context) return;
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

  std::string scheme(kChannelScheme);
  webkit_web_context_register_uri_scheme(
      context.get(), scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) noexcept {
        static_cast<App*>(data)->handle_channel_request(request);
      },
      this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

Result<Window*> AppHandle::create_window(WindowOptions options) const {
  App& app = *app_;
  if (options.label.empty()) return fail("a window needs a label");
  if (app.windows.count(options.label)) return fail("a window labelled " + options.label + " exists");
  app.ensure_web_context();

  auto ucm = gobj<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_script(ucm.get(), channel_script());
  if (!options.init_script.empty()) add_script(ucm.get(), options.init_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context.get(),
                                            "user-content-manager", ucm.get(), nullptr));
  if (!view) return fail("cannot create the web view");
  startup_mark("web-view-created");
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return fail("cannot create the window");
  }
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

  {
    std::lock_guard<std::mutex> g(app.labels_m);
    app.labels.insert(options.label);
  }
  auto& slot = app.windows[options.label];
  slot.options = options;
  slot.window = std::make_unique<Window>(options.label, window, view);

  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  auto* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  if (app.menu) gtk_box_pack_start(GTK_BOX(box), app.build_menu_bar(slot, accel), FALSE, FALSE, 0);
  g_object_unref(accel);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  std::weak_ptr<App> weak = app.shared_from_this();
  // One context for the view's three policy signals, owned by the view itself.
  auto* policy = new PolicyContext{weak, options.label};  // NOLINT(owned by the view's data)
  g_object_set_data_full(G_OBJECT(view), "corvane-policy", policy, free_policy_data);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), policy);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls), policy);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                        new PolicyContext{weak, options.label},  // NOLINT(freed by the closure)
                        free_policy_context, GConnectFlags{});
  // The urgency hint is a request for attention while the window is not active; it ends when
  // the user comes to the window.
  g_signal_connect(window, "focus-in-event",
                   G_CALLBACK(+[](GtkWindow* w, GdkEvent*, gpointer) noexcept -> gboolean {
                     gtk_window_set_urgency_hint(w, FALSE);
                     return FALSE;
                   }),
                   nullptr);

  gtk_widget_show_all(GTK_WIDGET(window));
  // The window is on screen before the load starts: starting it costs the engine some tens
  // of milliseconds here (it launches the web process), which would otherwise keep the
  // window off the screen until the main loop runs.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  startup_mark("window-shown");
  webkit_web_view_load_uri(view, options.url.c_str());
  startup_mark("load-started");
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return slot.window.get();
}

}  // namespace corvane::shell
