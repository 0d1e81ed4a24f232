// What the web process tells the program of the frames, which the engine's own signals here do
// not: in which frame the person acted, and whose document the main frame shows. Windows are
// opened only for the person's actions in the program's own pages, one window per action, and
// no window shows a document of another site.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"
#include "shell/web_process/protocol.hpp"

namespace corvane::shell {

namespace {

namespace protocol = web_process;

bool showing_error_page(WebKitWebView* view) {
  const LoadFailure* failure = find_load_failure(view);
  return failure && failure->on_error_page();
}

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

} // namespace

bool App::on_frame_message(const std::string& label, WebKitWebView* view,
                           WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  WindowSlot* found = windows.find(label);
  if (!found || !found->window)
    return false;
  WindowSlot& slot = *found;
  FrameReport& frames = slot.frames;
  if (g_strcmp0(name, protocol::kUserActionMessage) == 0) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
      return true;
    const char* origin = g_variant_get_string(params, nullptr);
    UserAction& act = frames.last_action;
    act.serial = act.serial + 1 == 0 ? 1 : act.serial + 1;
    act.origin = origin;
    act.own = slot.window->is_own(origin);
    act.at = g_get_monotonic_time();
    return true;
  }
  if (g_strcmp0(name, protocol::kFrameMessage) == 0) {
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) &&
        !slot.window->is_own(g_variant_get_string(params, nullptr))) {
      frames.foreign_frames = true;
    }
    return true;
  }
  if (g_strcmp0(name, protocol::kDocumentMessage) == 0) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)")))
      return true;
    const char* uri = nullptr;
    const char* origin = nullptr;
    g_variant_get(params, "(&s&s)", &uri, &origin);
    frames.foreign_frames = false;
    // The program's own pages (a sandboxed one has an opaque origin and is known by its
    // address), the error page (an opaque document of the program's own), and data: documents,
    // which carry no site (the navigation policy lets them in).
    const bool own = slot.window->is_own(origin) ||
                     (std::string_view(origin) == "null" && slot.window->is_own(uri));
    if (own || showing_error_page(view) || scheme_of(uri) == "data")
      return true;
    g_debug("the main frame of %s shows a document of %s (%s)", label.c_str(), origin, uri);
    leave_foreign_document(label);
    return true;
  }
  return false;
}

void App::leave_foreign_document(const std::string& label) {
  // Later, outside the engine's signal: closing a web view or loading in it emits signals.
  bind_idle(*this, label, [](App& app, const std::string& label) {
    WindowSlot* found = app.windows.find(label);
    if (!found || !found->window)
      return;
    WindowSlot& slot = *found;
    WebKitWebView* view = slot.window->web_view();
    // A pop-up shows the program's pages or nothing; its opener stays as it was.
    if (slot.is_popup()) {
      gtk_widget_destroy(GTK_WIDGET(slot.window->gtk_window()));
      return;
    }
    // The window goes back to the page of its own that it left (another site's frame may send
    // it to an empty page), or to its start when there is none.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view);
    WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(history);
    const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
    if (back_uri && slot.window->is_own(back_uri)) {
      webkit_web_view_go_back(view);
    } else {
      slot.window->navigate(slot.options.url);
    }
  });
}

const UserAction* App::take_action_for_window(const std::string& label) {
  WindowSlot* slot = windows.find(label);
  if (!slot)
    return nullptr;
  FrameReport& frames = slot->frames;
  const UserAction& act = frames.last_action;
  if (act.serial == 0 || act.serial == frames.window_opened_for ||
      g_get_monotonic_time() - act.at > kActionLifetime) {
    return nullptr;
  }
  frames.window_opened_for = act.serial;
  return &act;
}

} // namespace corvane::shell
