// The web process's side of the main frame's navigation policy. The program's own process only
// hears of a navigation without knowing which frame makes it, and of a main-frame load once the
// other site has the request; here every request passes before it is sent, so a main-frame load
// of another site is stopped before it leaves and its address handed to the program, while the
// frames and resources of the pages load as the engine decides.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shell/web_process/channel_world.hpp"
#include "shell/web_process/file_chooser.hpp"
#include "shell/web_process/frame_watch.hpp"
#include "shell/web_process/heap_policy.hpp"
#include "shell/web_process/media_codecs.hpp"
#include "shell/web_process/protocol.hpp"
#include "shell/web_process/script_call.hpp"
#include "shell/web_process/web_origin.hpp"

namespace {

namespace protocol = corvane::shell::web_process;
using protocol::is_web_scheme;
using protocol::web_origin;

// The web process's main thread only.
std::vector<std::string> own_origins;

void set_own_origins(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY))
    return;
  own_origins.clear();
  GVariantIter iter;
  const char* origin = nullptr;
  g_variant_iter_init(&iter, value);
  while (g_variant_iter_next(&iter, "&s", &origin))
    own_origins.emplace_back(origin);
}

bool is_own(std::string_view uri) {
  std::string origin = web_origin(uri);
  return !origin.empty() &&
         std::find(own_origins.begin(), own_origins.end(), origin) != own_origins.end();
}

// Whether the request loads the document of the page's main frame.
bool loads_main_frame(WebKitWebPage* page, WebKitURIRequest* request,
                      WebKitURIResponse* redirected) {
  // The engine names what a request loads in its fetch metadata, which page script cannot set;
  // it sends it only to potentially trustworthy addresses.
  if (auto* headers = webkit_uri_request_get_http_headers(request)) {
    const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
    if (dest && std::strcmp(dest, "document") != 0)
      return false;
  }
  // The page's address is the one its main frame loads from the moment that load starts (and,
  // while a redirect is being followed, the address that answered with it); loads of frames
  // never change it.
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* loading =
      redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
  return page_uri && loading && std::strcmp(page_uri, loading) == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) noexcept {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri)
    return FALSE;
  std::string_view address(uri);
  std::string_view scheme = address.substr(0, address.find(':'));
  if (!is_web_scheme(scheme) && scheme != "blob")
    return FALSE;
  if (!loads_main_frame(page, request, redirected) || is_own(address))
    return FALSE;
  // A web address of another site goes to the program, whose policy opens it elsewhere; a blob
  // made by another site (a frame's own content) is only refused.
  if (is_web_scheme(scheme)) {
    auto* message = webkit_user_message_new(protocol::kStoppedMessage, g_variant_new_string(uri));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  }
  g_debug("stopped a main-frame load of another site: %s", uri);
  if (redirected)
    return TRUE; // a redirect that is not followed fails the load as cancelled
  std::string stopped = std::string(protocol::kStoppedScheme) + ":";
  webkit_uri_request_set_uri(request, stopped.c_str());
  return FALSE;
}

// Reading the clipboard is the program's to grant, and it grants it to its own pages, which
// it recognises by the window's address; a frame of another site inside them must not read
// through that grant, so in such a frame the reading methods refuse before any script runs.
constexpr const char* kRefuseClipboardReads = R"JS((() => {
  if (typeof Clipboard === 'undefined') return;
  const refuse = () => Promise.reject(
      new DOMException('Reading the clipboard is not allowed here', 'NotAllowedError'));
  for (const name of ['read', 'readText']) {
    Object.defineProperty(Clipboard.prototype, name,
                          {value: function () { return refuse(); }, writable: false,
                           configurable: false});
  }
})();)JS";

// The program asks for no notification permission (the app notifies through its page bridge)
// and the engine denies every request, but it would still report "default" and "prompt", so
// that pages would go on asking: every frame reads "denied" in each of the ways it can ask.
constexpr const char* kNotificationsDenied = R"JS((() => {
  const fixed = (object, name, descriptor) => Object.defineProperty(
      object, name, Object.assign({configurable: false}, descriptor));
  if (typeof Notification === 'function') {
    fixed(Notification, 'permission', {get: () => 'denied'});
    fixed(Notification, 'requestPermission', {writable: false, value: function (callback) {
      if (typeof callback === 'function') queueMicrotask(() => callback('denied'));
      return Promise.resolve('denied');
    }});
  }
  if (typeof Permissions === 'function') {
    const query = Permissions.prototype.query;
    fixed(Permissions.prototype, 'query', {writable: false, value: function (descriptor) {
      const answer = query.call(this, descriptor);
      const name = descriptor && descriptor.name;
      if (name !== 'notifications' && name !== 'push') return answer;
      return answer.then(status => fixed(status, 'state', {get: () => 'denied'}));
    }});
  }
})();)JS";

// Alt with the left or right arrow goes back or forward in the window's history once the page
// has seen the key and left it alone, as the program's other window keys do. The engine would
// scroll with the arrow and never hand the key back to the window.
constexpr const char* kHistoryKeys = R"JS((() => {
  addEventListener('keydown', e => {
    if (!e.altKey || e.ctrlKey || e.shiftKey || e.metaKey || e.repeat) return;
    const step = {ArrowLeft: -1, ArrowRight: 1}[e.key];
    if (!step || !e.isTrusted) return;
    setTimeout(() => { if (!e.defaultPrevented) history.go(step); }, 0);
  });
})();)JS";

void evaluate(WebKitFrame* frame, WebKitScriptWorld* world, const char* script) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context)
    return;
  g_autoptr(JSCValue) result = jsc_context_evaluate(context, script, -1);
  g_object_unref(context);
}

// Runs in every frame's page world before its scripts.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) noexcept {
  evaluate(frame, world, kNotificationsDenied);
  if (webkit_frame_is_main_frame(frame))
    evaluate(frame, world, kHistoryKeys);
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) && !(uri && is_own(uri)))
    evaluate(frame, world, kRefuseClipboardReads);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) noexcept {
  if (std::strcmp(webkit_user_message_get_name(message), protocol::kOwnOriginsMessage) != 0) {
    return FALSE;
  }
  set_own_origins(webkit_user_message_get_parameters(message));
  return TRUE;
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* data) {
  corvane::shell::web_process::map_large_blocks_apart();
  set_own_origins(const_cast<GVariant*>(data));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
  corvane::shell::web_process::watch_frames(extension);
  corvane::shell::web_process::remember_extension(extension);
  corvane::shell::web_process::watch_file_choosers();
  corvane::shell::web_process::watch_media_codecs();
  corvane::shell::web_process::serve_channel(extension);
}
