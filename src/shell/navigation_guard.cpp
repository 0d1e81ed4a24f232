// The program's side of the navigation guard: it loads the web process extension that stops
// main-frame loads of other sites before they are sent (web_process/), tells it the origins of
// the program's own pages, and keeps the dialogs of other sites out of the windows.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>

#include "shell/app_impl.hpp"
#include "shell/web_process/protocol.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace protocol = web_process;

namespace {

// The folder of the extension: beside the library (or program) that holds this code.
std::string extension_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&extension_folder), &info) == 0 || !info.dli_fname)
    return {};
  gchar_ptr dir(g_path_get_dirname(info.dli_fname));
  gchar_ptr folder(g_build_filename(dir.get(), protocol::kFolder, nullptr));
  return folder.get();
}

GVariant* own_origins_variant(const std::vector<std::string>& origins) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& o : origins)
    g_variant_builder_add(&builder, "s", o.c_str());
  return g_variant_builder_end(&builder);
}

struct GuardContext {
  std::weak_ptr<App> app;
  std::string label;
};

void free_guard_context(gpointer data, GClosure*) noexcept {
  delete static_cast<GuardContext*>(data);
}

const Window* window_of(const GuardContext& ctx, std::shared_ptr<App>& app) {
  app = ctx.app.lock();
  if (!app)
    return nullptr;
  auto it = app->windows.find(ctx.label);
  return it == app->windows.end() ? nullptr : it->second.window.get();
}

// HTTP authentication and client certificates: only the program's own pages may ask for them,
// with the engine's dialog; another site (a frame, a resource) gets no answer and no dialog.
gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                         gpointer data) noexcept {
  if (webkit_authentication_request_is_for_proxy(request))
    return FALSE; // the user's own proxy
  std::shared_ptr<App> app;
  const Window* window = window_of(*static_cast<GuardContext*>(data), app);
  std::string origin;
  if (g_autoptr(WebKitSecurityOrigin) o =
          webkit_authentication_request_get_security_origin(request)) {
    gchar_ptr text(webkit_security_origin_to_string(o));
    if (text)
      origin = text.get();
  }
  if (window && window->is_own(origin))
    return FALSE;
  // Going on without credentials shows what the site answers to that, as a dismissed
  // dialog would.
  g_debug("refused an authentication request of %s", origin.c_str());
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

// Clipboard reading arrived with engines newer than the oldest one the program runs on, so its
// request is known by its type's name.
bool is_clipboard_request(WebKitPermissionRequest* request) {
  static const GType type = g_type_from_name("WebKitClipboardPermissionRequest");
  return type != 0 && G_TYPE_CHECK_INSTANCE_TYPE(request, type);
}

// The program offers its pages no permission prompt of its own. Reading the clipboard is the
// one request granted: to the window's own pages, which the engine lets ask only during a user
// action (other sites' frames are refused in the web process before they can ask). Everything
// else (location, camera, notifications, pointer lock...) is denied without a dialog; the app
// notifies through its page bridge.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) noexcept {
  std::shared_ptr<App> app;
  const Window* window = window_of(*static_cast<GuardContext*>(data), app);
  const char* page = webkit_web_view_get_uri(view);
  if (is_clipboard_request(request) && window && page && window->is_own(page)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

} // namespace

std::optional<std::string> web_origin(std::string_view url) {
  auto u = url::Url::parse(url);
  if (!u)
    return std::nullopt;
  auto origin = u->origin();
  if (origin.opaque)
    return std::nullopt;
  return origin.serialize();
}

Result<std::string> web_process_extension_folder() {
  std::string folder = extension_folder();
  gchar_ptr module(g_build_filename(folder.c_str(), "libcorvane-web-process.so", nullptr));
  // Without it, every navigation of a window would reach other sites first.
  if (folder.empty() || !g_file_test(module.get(), G_FILE_TEST_IS_REGULAR)) {
    return fail(std::string("the web process extension is missing: ") + module.get());
  }
  return folder;
}

void App::start_navigation_guard() {
  g_signal_connect(context.get(), "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer data) noexcept {
                     auto* app = static_cast<App*>(data);
                     webkit_web_context_set_web_extensions_directory(context,
                                                                     app->extension_dir.c_str());
                     webkit_web_context_set_web_extensions_initialization_user_data(
                         context, own_origins_variant(app->own_origins));
                   }),
                   this);
  webkit_web_context_register_uri_scheme(
      context.get(), protocol::kStoppedScheme,
      [](WebKitURISchemeRequest* request, gpointer) noexcept {
        gerror_ptr error(g_error_new_literal(
            WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
            "the navigation was stopped before it was sent"));
        webkit_uri_scheme_request_finish_error(request, error.get());
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), protocol::kStoppedScheme);
}

void App::guard_web_view(const std::string& label, WebKitWebView* view,
                         const std::vector<std::string>& origins) {
  bool added = false;
  for (const auto& o : origins) {
    if (std::find(own_origins.begin(), own_origins.end(), o) == own_origins.end()) {
      own_origins.push_back(o);
      added = true;
    }
  }
  // Web processes that run already learn of them before the view's first load reaches them;
  // new ones get them with their initialization data.
  if (added) {
    webkit_web_context_send_message_to_all_extensions(
        context.get(),
        webkit_user_message_new(protocol::kOwnOriginsMessage, own_origins_variant(own_origins)));
  }
  std::weak_ptr<App> weak = shared_from_this();
  g_signal_connect_data(view, "authenticate", G_CALLBACK(on_authenticate),
                        new GuardContext{weak, label}, // NOLINT(freed by the closure)
                        free_guard_context, GConnectFlags{});
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request),
                        new GuardContext{weak, label}, // NOLINT(freed by the closure)
                        free_guard_context, GConnectFlags{});
}

} // namespace corvane::shell
