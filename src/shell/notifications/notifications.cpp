#include "shell/notifications/notifications.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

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

// The program's icon as the notification server can find it: the icon theme's name when the
// desktop knows it (an integrated AppImage, an installed package), otherwise the icon file
// inside the running AppImage. Main thread: it asks GTK's icon theme.
std::string notification_icon(const std::string& app_id) {
  if (app_id.empty())
    return {};
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme && gtk_icon_theme_has_icon(theme, app_id.c_str()))
    return app_id;
  if (const char* appdir = g_getenv("APPDIR"); appdir && *appdir) {
    std::string file = app_id + ".png";
    gchar_ptr path(g_build_filename(appdir, "usr", "share", "icons", "hicolor", "128x128", "apps",
                                    file.c_str(), nullptr));
    if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) {
      gchar_ptr uri(g_filename_to_uri(path.get(), nullptr, nullptr));
      if (uri)
        return uri.get();
    }
  }
  return app_id;
}

void send_notify(const std::string& app_name, const std::string& app_id, const std::string& title,
                 const std::string& body) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop entry ties the notification to the program: the server shows its name and icon
  // and groups its notifications.
  if (!app_id.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(bus_text(app_id).c_str()));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
  // a new notification with the program's icon, no actions, the server's own timeout.
  call_and_forget({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   "org.freedesktop.Notifications", "Notify"},
                  g_variant_new("(susssasa{sv}i)", bus_text(app_name).c_str(), 0u,
                                bus_text(notification_icon(app_id)).c_str(),
                                bus_text(title).c_str(), bus_text(body).c_str(), &actions, &hints,
                                -1));
}

} // namespace

Status Notifications::init(const AppHandle& app) {
  *app_.lock() = app;
  app_name_ = app.config().product_name;
  app_id_ = app.config().identifier;
  return {};
}

void Notifications::shutdown() noexcept {
  *app_.lock() = AppHandle();
}

void Notifications::notify(std::string title, std::string body) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return;
  app.post([name = app_name_, id = app_id_, title = std::move(title), body = std::move(body)] {
    send_notify(name, id, title, body);
  });
}

} // namespace corvane::shell
