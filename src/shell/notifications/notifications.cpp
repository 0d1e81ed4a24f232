#include "shell/notifications/notifications.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "shell/bus_call.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell {

namespace {

// D-Bus strings must be valid UTF-8 without NUL; anything else would make the whole message
// invalid, so such bytes are replaced rather than the notification dropped.
std::string bus_text(const std::string& text) {
  gchar_ptr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  std::string out(valid.get());
  return out;
}

void send_notify(const std::string& app_name, const std::string& title, const std::string& body) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
  // a new notification, no icon, no actions, no hints, the server's own timeout.
  call_and_forget({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   "org.freedesktop.Notifications", "Notify"},
                  g_variant_new("(susssasa{sv}i)", bus_text(app_name).c_str(), 0u, "",
                                bus_text(title).c_str(), bus_text(body).c_str(), &actions, &hints,
                                -1));
}

} // namespace

Status Notifications::init(const AppHandle& app) {
  *app_.lock() = app;
  app_name_ = app.config().product_name;
  return {};
}

void Notifications::shutdown() noexcept {
  *app_.lock() = AppHandle();
}

void Notifications::notify(std::string title, std::string body) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return;
  app.post([name = app_name_, title = std::move(title), body = std::move(body)] {
    send_notify(name, title, body);
  });
}

} // namespace corvane::shell
