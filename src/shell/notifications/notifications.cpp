#include "shell/notifications/notifications.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <utility>

#include "shell/bus_call.hpp"
#include "shell/gobj.hpp"
#include "url/text.hpp"

namespace corvane::shell {

namespace {

// D-Bus strings must be valid UTF-8 without NUL; anything else would make the whole message
// invalid, so such bytes are replaced rather than the notification dropped.
std::string bus_text(const std::string& text) {
  std::string out = url::utf8_decode(text);
  for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + 3))
    out.replace(at, 1, "\xEF\xBF\xBD");
  return out;
}

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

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

// Notifications with an action need the server's answer (their id) and its ActionInvoked and
// NotificationClosed signals, which only the owner of the service's name may send.
struct Notifications::Actions {
  gobj<GDBusConnection> bus;
  guint invoked = 0;
  guint closed = 0;
  std::map<guint32, std::function<void()>> pending;

  ~Actions() {
    if (bus && invoked)
      g_dbus_connection_signal_unsubscribe(bus.get(), invoked);
    if (bus && closed)
      g_dbus_connection_signal_unsubscribe(bus.get(), closed);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* member, GVariant* parameters, gpointer data) noexcept {
    auto* self = static_cast<Actions*>(data);
    guint32 id = 0;
    if (g_strcmp0(member, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      g_variant_get(parameters, "(u&s)", &id, nullptr);
      auto it = self->pending.find(id);
      if (it == self->pending.end())
        return;
      auto activate = std::move(it->second);
      self->pending.erase(it);
      activate();
    } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      g_variant_get(parameters, "(uu)", &id, nullptr);
      self->pending.erase(id);
    }
  }

  void subscribe(GDBusConnection* connection) {
    if (bus)
      return;
    bus = gobj<GDBusConnection>::retain(connection);
    for (auto [member, slot] :
         {std::pair{"ActionInvoked", &invoked}, std::pair{"NotificationClosed", &closed}}) {
      *slot =
          g_dbus_connection_signal_subscribe(connection, kService, kService, member, kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
  }
};

Notifications::Notifications() : actions_(std::make_shared<Actions>()) {}
Notifications::~Notifications() = default;

void Notifications::notify(std::string title, std::string body, std::string action_label,
                           std::function<void()> on_activate) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return;
  struct Call {
    std::weak_ptr<Actions> actions;
    std::string name, id, title, body, label;
    std::function<void()> on_activate;
  };
  auto call =
      std::make_unique<Call>(Call{actions_, app_name_, app_id_, std::move(title), std::move(body),
                                  std::move(action_label), std::move(on_activate)});
  app.post([call = std::shared_ptr<Call>(std::move(call))]() mutable {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) noexcept {
          std::unique_ptr<std::shared_ptr<Call>> owned(static_cast<std::shared_ptr<Call>*>(data));
          gerror_ptr error;
          auto bus = gobj<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
          auto actions = (*owned)->actions.lock();
          if (!bus)
            g_debug("no session bus for a notification: %s", error_text(error).c_str());
          if (!bus || !actions)
            return;
          actions->subscribe(bus.get());
          const Call& c = **owned;
          GVariantBuilder list;
          g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
          // "default" is the notification's own activation; servers that draw no default
          // action show it as a button with the label.
          g_variant_builder_add(&list, "s", "default");
          g_variant_builder_add(&list, "s", bus_text(c.label).c_str());
          GVariantBuilder hints;
          g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
          if (!c.id.empty())
            g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                                  g_variant_new_string(bus_text(c.id).c_str()));
          g_dbus_connection_call(
              bus.get(), kService, kPath, kService, "Notify",
              g_variant_new("(susssasa{sv}i)", bus_text(c.name).c_str(), 0u,
                            bus_text(notification_icon(c.id)).c_str(), bus_text(c.title).c_str(),
                            bus_text(c.body).c_str(), &list, &hints, -1),
              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
              +[](GObject* source, GAsyncResult* result, gpointer data) noexcept {
                std::unique_ptr<std::shared_ptr<Call>> owned(
                    static_cast<std::shared_ptr<Call>*>(data));
                gerror_ptr error;
                gvariant_ptr reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (!reply)
                  g_debug("the notification server refused a notification: %s",
                          error_text(error).c_str());
                auto actions = (*owned)->actions.lock();
                if (!reply || !actions)
                  return;
                guint32 id = 0;
                g_variant_get(reply.get(), "(u)", &id);
                actions->pending[id] = std::move((*owned)->on_activate);
              },
              new std::shared_ptr<Call>(*owned)); // NOLINT(owned by the reply callback)
        },
        new std::shared_ptr<Call>(std::move(call))); // NOLINT(owned by the bus callback)
  });
}

Status Notifications::init(const AppHandle& app) {
  *app_.lock() = app;
  app_name_ = app.config().product_name;
  app_id_ = app.config().identifier;
  return {};
}

void Notifications::shutdown() noexcept {
  *app_.lock() = AppHandle();
  actions_->pending.clear();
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
