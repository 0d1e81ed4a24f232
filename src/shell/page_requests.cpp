#include "shell/page_requests.hpp"

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"

namespace corvane::shell {

namespace {

// HTTP authentication and client certificates: only the program's own pages may ask for them,
// with the engine's dialog; another site (a frame, a resource) gets no answer and no dialog.
gboolean on_authenticate(App& app, const std::string& label, WebKitWebView*,
                         WebKitAuthenticationRequest* request) {
  if (webkit_authentication_request_is_for_proxy(request))
    return FALSE; // the user's own proxy
  const Window* window = app.windows.window(label);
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
gboolean on_permission_request(App& app, const std::string& label, WebKitWebView* view,
                               WebKitPermissionRequest* request) {
  const Window* window = app.windows.window(label);
  const char* page = webkit_web_view_get_uri(view);
  if (is_clipboard_request(request) && window && page && window->is_own(page)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

} // namespace

void guard_page_requests(App& app, const std::string& label, WebKitWebView* view) {
  bind_signal(app, view, "authenticate", label,
              [](App& app, const std::string& label, WebKitWebView* view,
                 WebKitAuthenticationRequest* request) {
                return on_authenticate(app, label, view, request);
              });
  bind_signal(app, view, "permission-request", label,
              [](App& app, const std::string& label, WebKitWebView* view,
                 WebKitPermissionRequest* request) {
                return on_permission_request(app, label, view, request);
              });
}

} // namespace corvane::shell
