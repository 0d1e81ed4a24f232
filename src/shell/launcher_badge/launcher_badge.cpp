#include "shell/launcher_badge/launcher_badge.hpp"

#include <cctype>
#include <utility>
#include <vector>

#include "shell/bus_call.hpp"
#include "shell/channel.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell {

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
// The name that docks reading launcher entries own; a new owner is a dock that has just started
// and knows nothing of the badge yet.
constexpr const char* kDockName = "com.canonical.Unity";
constexpr std::uint64_t kLargestCount = 9007199254740991; // 2^53 - 1, a page's largest integer

// The Badging API on Navigator, by the W3C's rules for its argument (Web IDL's unsigned long long
// with [EnforceRange]): omitted or undefined sets a mark, 0 clears, a finite number is cut to its
// whole part and must then lie from 0 to 2^53 - 1, anything else rejects with a TypeError. Built on
// the command channel, which no page policy can block, and on built-ins captured before the
// page's own scripts run. Only pages of the origins granted the command get the functions; the
// program judges every call by the engine's origin anyway.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  var allowed = __ORIGINS__;
  var own = self.origin !== 'null' ? self.origin : location.origin;
  var channel = window.__corvaneIpc;
  if (allowed.indexOf(own) < 0 || !channel || typeof Navigator !== 'function') return;
  var invoke = channel.invoke;
  var command = __COMMAND__;
  var nav = navigator;
  var Defer = Promise;
  var refuse = Promise.reject;
  var Wrong = TypeError;
  var Refused = DOMException;
  var whole = Math.trunc;
  var text = String;
  var define = Object.defineProperty;
  var largest = 9007199254740991;
  var fail = function (error) { return refuse.call(Defer, error); };
  var send = function (count) {
    return new Defer(function (resolve, reject) {
      invoke(command, { count: count }).then(function () { resolve(undefined); },
        function (error) { reject(new Refused(text(error), 'NotAllowedError')); });
    });
  };
  var api = {
    setAppBadge() {
      if (this !== nav) return fail(new Wrong('Illegal invocation'));
      var contents = arguments[0];
      if (arguments.length === 0 || contents === undefined) return send(null);
      var n;
      try { n = +contents; } catch (error) { return fail(error); }
      if (n !== n || n === Infinity || n === -Infinity) {
        return fail(new Wrong('setAppBadge: the badge is not a finite number'));
      }
      n = whole(n);
      if (n < 0 || n > largest) {
        return fail(new Wrong('setAppBadge: the badge must lie from 0 to ' + largest));
      }
      return send(n + 0);
    },
    clearAppBadge() {
      if (this !== nav) return fail(new Wrong('Illegal invocation'));
      return send(0);
    }
  };
  var members = ['setAppBadge', 'clearAppBadge'];
  for (var i = 0; i < members.length; i++) {
    define(Navigator.prototype, members[i],
           { value: api[members[i]], writable: true, enumerable: true, configurable: true });
  }
})();)JS";

void replace_all(std::string& s, std::string_view what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

} // namespace

Result<Badge> badge_from_args(const nlohmann::json& args, std::string_view command) {
  std::string where = "invalid args `count` for command `" + std::string(command) + "`: ";
  auto it = args.is_object() ? args.find("count") : args.end();
  if (!args.is_object() || it == args.end())
    return fail(where + "command " + std::string(command) + " missing required key count");
  if (it->is_null())
    return Badge{Badge::Kind::Flag, 0};
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    return fail(where + "expected a whole number from 0 to 9007199254740991 or null");
  }
  auto count = it->get<std::uint64_t>();
  if (count > kLargestCount)
    return fail(where + "expected a whole number from 0 to 9007199254740991 or null");
  if (count == 0)
    return Badge{};
  return Badge{Badge::Kind::Count, count};
}

GVariant* launcher_properties(const Badge& badge) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  bool number = badge.kind == Badge::Kind::Count;
  g_variant_builder_add(&b, "{sv}", "count",
                        g_variant_new_int64(number ? static_cast<gint64>(badge.count) : 0));
  g_variant_builder_add(&b, "{sv}", "count-visible", g_variant_new_boolean(number));
  // The entry's interface has no mark without a number; docks show "urgent" as an item that
  // asks to be looked at, which is what a mark means.
  g_variant_builder_add(&b, "{sv}", "urgent",
                        g_variant_new_boolean(badge.kind == Badge::Kind::Flag));
  return g_variant_builder_end(&b);
}

std::string launcher_object_path(std::string_view app_id) {
  std::string path = "/com/canonical/unity/launcherentry";
  if (!app_id.empty())
    path += '/';
  for (char c : app_id)
    path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return path;
}

// The session bus, reached once, and what the docks were last told. Changes made before the
// connection exists wait for it and go out in order.
struct LauncherBadge::Bus {
  std::string app_uri;
  std::string path;
  gobj<GDBusConnection> connection;
  bool connecting = false;
  std::vector<Badge> waiting;
  Badge current;
  guint watch = 0;
  bool dock_known = false; // the name watch's first report says only who owns it now

  ~Bus() {
    if (watch)
      g_bus_unwatch_name(watch);
  }

  void emit(const Badge& badge) {
    gerror_ptr error;
    if (!g_dbus_connection_emit_signal(
            connection.get(), nullptr, path.c_str(), kInterface, "Update",
            g_variant_new("(s@a{sv})", app_uri.c_str(), launcher_properties(badge)), error.out())) {
      g_debug("the dock was not told of the badge: %s", error_text(error).c_str());
    }
  }

  void connected(GDBusConnection* bus) {
    connection = gobj<GDBusConnection>::retain(bus);
    for (const auto& badge : std::exchange(waiting, {}))
      emit(badge);
    watch = g_bus_watch_name_on_connection(
        bus, kDockName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
          auto* self = static_cast<Bus*>(data);
          bool restarted = self->dock_known;
          self->dock_known = true;
          if (restarted && self->current.kind != Badge::Kind::None)
            self->emit(self->current);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) noexcept {
          static_cast<Bus*>(data)->dock_known = true;
        },
        this, nullptr);
  }
};

LauncherBadge::LauncherBadge() : bus_(std::make_shared<Bus>()) {}
LauncherBadge::~LauncherBadge() = default;

Status LauncherBadge::init(const AppHandle& app) {
  // Docks match the signal to the desktop entry named after the application id.
  bus_->app_uri = "application://" + app.config().identifier + ".desktop";
  bus_->path = launcher_object_path(app.config().identifier);
  return {};
}

void LauncherBadge::shutdown() noexcept {
  if (bus_->connection && bus_->current.kind != Badge::Kind::None) {
    bus_->current = Badge{};
    bus_->emit(bus_->current);
    // The process ends right after; the signal must have left by then.
    g_dbus_connection_flush_sync(bus_->connection.get(), nullptr, nullptr);
  }
  bus_->waiting.clear();
}

std::string LauncherBadge::page_script(const AppHandle& app, std::string_view window_label) const {
  auto origins = app.permissions().origins(kPageCommand, window_label);
  if (origins.empty())
    return {};
  std::string script(kScript);
  replace_all(script, "__ORIGINS__", nlohmann::json(origins).dump());
  replace_all(script, "__COMMAND__", nlohmann::json(std::string(kPageCommand)).dump());
  return script;
}

void LauncherBadge::call(Invocation& invocation) {
  auto badge = badge_from_args(invocation.args(), invocation.command());
  if (!badge) {
    invocation.responder().reject(badge.error().message);
    return;
  }
  set(*badge);
  invocation.responder().resolve(nullptr);
}

void LauncherBadge::set(const Badge& badge) {
  bus_->current = badge;
  if (bus_->connection) {
    bus_->emit(badge);
    return;
  }
  bus_->waiting.push_back(badge);
  if (bus_->connecting)
    return;
  bus_->connecting = true;
  with_session_bus(
      [weak = std::weak_ptr<Bus>(bus_)](GDBusConnection* connection, const std::string& error) {
        auto bus = weak.lock();
        if (!bus)
          return;
        bus->connecting = false;
        if (!connection) {
          g_debug("no session bus for the dock's badge: %s", error.c_str());
          bus->waiting.clear();
          return;
        }
        bus->connected(connection);
      });
}

} // namespace corvane::shell
