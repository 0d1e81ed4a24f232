#include "shell/notifications/notifications.hpp"

#include <gio/gio.h>

#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "shell/bus_call.hpp"
#include "shell/gobj.hpp"
#include "text/text.hpp"

namespace corvane::shell {

namespace {

// D-Bus strings must be valid UTF-8 without NUL; anything else would make the whole message
// invalid, so such bytes are replaced rather than the notification dropped.
std::string bus_text(const std::string& text) {
  std::string out = text::utf8_decode(text);
  for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + 3))
    out.replace(at, 1, "\xEF\xBF\xBD");
  return out;
}

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

} // namespace

// One notification on its way to the server.
struct Notifications::Call {
  std::string name, id, title, body;
  std::string label; // the one action's, or empty for none
  std::function<void()> on_activate;
};

// The bus connection, the calls to the server and the actions of notifications still shown.
// Notifications with an action need the server's answer (their id) and its ActionInvoked and
// NotificationClosed signals, which only the owner of the service's name may send.
struct Notifications::Actions : std::enable_shared_from_this<Actions> {
  // A bus refuses calls beyond its limit of pending replies per connection, and drops the
  // notifications with them: a burst goes out a few at a time, in the order the page asked.
  static constexpr unsigned kMaxInFlight = 8;
  // What a runaway page can leave waiting; the notifications beyond it are dropped.
  static constexpr std::size_t kMaxWaiting = 10000;

  gobj<GDBusConnection> bus;
  bool connecting = false;
  unsigned in_flight = 0;
  std::deque<std::unique_ptr<Call>> waiting;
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
    bus = gobj<GDBusConnection>::retain(connection);
    for (auto [member, slot] :
         {std::pair{"ActionInvoked", &invoked}, std::pair{"NotificationClosed", &closed}}) {
      *slot =
          g_dbus_connection_signal_subscribe(connection, kService, kService, member, kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
  }

  // Main thread.
  void enqueue(std::unique_ptr<Call> call) {
    if (waiting.size() >= kMaxWaiting) {
      g_debug("too many notifications waiting; one was dropped");
      return;
    }
    waiting.push_back(std::move(call));
    pump();
  }

  void pump() {
    if (!bus) {
      connect();
      return;
    }
    while (in_flight < kMaxInFlight && !waiting.empty()) {
      std::unique_ptr<Call> call = std::move(waiting.front());
      waiting.pop_front();
      send(std::move(call));
    }
  }

  void connect() {
    if (connecting)
      return;
    connecting = true;
    with_session_bus([weak = weak_from_this()](GDBusConnection* connection,
                                               const std::string& error) {
      auto self = weak.lock();
      if (!self)
        return;
      self->connecting = false;
      if (!connection) {
        g_debug("no session bus for %zu notifications: %s", self->waiting.size(), error.c_str());
        self->waiting.clear();
        return;
      }
      self->subscribe(connection);
      self->pump();
    });
  }

  void send(std::unique_ptr<Call> call) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    if (!call->label.empty()) {
      // "default" is the notification's own activation; servers that draw no default action
      // show it as a button with the label.
      g_variant_builder_add(&list, "s", "default");
      g_variant_builder_add(&list, "s", bus_text(call->label).c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop entry ties the notification to the program: the server shows its name and
    // icon and groups its notifications.
    if (!call->id.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(bus_text(call->id).c_str()));
    struct Sent {
      std::weak_ptr<Actions> actions;
      std::function<void()> on_activate;
    };
    ++in_flight;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
    // a new notification with the program's icon and the server's own timeout. The icon is the
    // theme name that the desktop entry of the same name carries too: a file of the running
    // program would be gone once it ends (an AppImage's folder is unmounted), while the server
    // may still show the notification or look its icon up again.
    g_dbus_connection_call(
        bus.get(), kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", bus_text(call->name).c_str(), 0u,
                      bus_text(call->id).c_str(), bus_text(call->title).c_str(),
                      bus_text(call->body).c_str(), &list, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) noexcept {
          std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
          gerror_ptr error;
          gvariant_ptr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (!reply)
            g_debug("the notification server refused a notification: %s",
                    error_text(error).c_str());
          auto self = sent->actions.lock();
          if (!self)
            return;
          --self->in_flight;
          if (reply && sent->on_activate) {
            guint32 id = 0;
            g_variant_get(reply.get(), "(u)", &id);
            self->pending[id] = std::move(sent->on_activate);
          }
          self->pump();
        },
        new Sent{weak_from_this(), std::move(call->on_activate)}); // NOLINT(owned by the callback)
  }
};

Notifications::Notifications() : actions_(std::make_shared<Actions>()) {}
Notifications::~Notifications() = default;

void Notifications::notify(std::string title, std::string body, std::string action_label,
                           std::function<void()> on_activate) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return;
  auto call = std::make_shared<std::unique_ptr<Call>>(
      std::make_unique<Call>(Call{app_name_, app_id_, std::move(title), std::move(body),
                                  std::move(action_label), std::move(on_activate)}));
  app.post([actions = std::weak_ptr<Actions>(actions_), call] {
    if (auto self = actions.lock())
      self->enqueue(std::move(*call));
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
  actions_->waiting.clear();
}

void Notifications::notify(std::string title, std::string body) {
  notify(std::move(title), std::move(body), std::string(), nullptr);
}

} // namespace corvane::shell
