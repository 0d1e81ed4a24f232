#include "shell/single_instance/handover.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include "shell/gobj.hpp"
#include "text/text.hpp"

namespace corvane::shell {

namespace {

std::string working_directory() {
  gchar_ptr cwd(g_get_current_dir());
  // A D-Bus string must be valid UTF-8, so a directory whose name is not is sent as an empty
  // string.
  if (!cwd || !g_utf8_validate(cwd.get(), -1, nullptr))
    return {};
  return cwd.get();
}

// How long an ending instance may take to give the name back (its exit may install an update).
constexpr gint64 kEndingWait = 60 * G_USEC_PER_SEC;
constexpr gulong kPollInterval = 50 * 1000;

template <class BusCall>
bool wait_until_free(const BusCall& bus_call, const std::string& bus_name) {
  gint64 deadline = g_get_monotonic_time() + kEndingWait;
  while (g_get_monotonic_time() < deadline) {
    auto owned = bus_call("NameHasOwner", g_variant_new("(s)", bus_name.c_str()), "(b)");
    if (!owned)
      return false;
    gboolean has_owner = TRUE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (!has_owner)
      return true;
    g_usleep(kPollInterval);
  }
  return false;
}

} // namespace

std::string single_instance_bus_name(std::string_view identifier) {
  return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
  std::string path = "/";
  // Object path elements allow no "-", hence the "_": "org.my-app.SingleInstance" becomes
  // "/org/my_app/SingleInstance".
  for (char c : bus_name)
    path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

std::string session_bus_address() {
  gchar_ptr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return address ? std::string(address.get()) : std::string();
}

HandOver hand_over(const std::string& bus_address, const std::string& bus_name,
                   const std::vector<std::string>& argv) {
  if (bus_address.empty())
    return HandOver::NoInstance;
  auto conn = gobj<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!conn)
    return HandOver::NoInstance;
  auto bus_call = [&](const char* method, GVariant* args, const char* reply_type) {
    return gvariant_ptr(g_dbus_connection_call_sync(
        conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  };
  HandOver result = HandOver::NoInstance;
  const gchar* owner = nullptr;
  auto owner_reply = bus_call("GetNameOwner", g_variant_new("(s)", bus_name.c_str()), "(s)");
  if (owner_reply)
    g_variant_get(owner_reply.get(), "(&s)", &owner);
  if (owner) {
    auto uid_reply = bus_call("GetConnectionUnixUser", g_variant_new("(s)", owner), "(u)");
    guint32 uid = 0;
    if (uid_reply)
      g_variant_get(uid_reply.get(), "(u)", &uid);
    result = uid_reply && uid == static_cast<guint32>(getuid()) ? HandOver::Undelivered
                                                                : HandOver::OtherUser;
  }
  if (result == HandOver::Undelivered) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& a : argv)
      g_variant_builder_add(&args, "s", text::utf8_decode(a).c_str());
    std::string cwd = working_directory();
    std::string path = single_instance_object_path(bus_name);
    std::string interface(kSingleInstanceInterface);
    gerror_ptr error;
    gvariant_ptr reply(g_dbus_connection_call_sync(
        conn.get(), owner, path.c_str(), interface.c_str(), "ExecuteCallback",
        g_variant_new("(ass)", &args, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr, error.out()));
    gchar_ptr remote(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
    if (reply) {
      result = HandOver::Delivered;
    } else if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      // The owner ended between the look-up and the call.
      result = HandOver::NoInstance;
    } else if ((remote && g_strcmp0(remote.get(), kEndingError) == 0) ||
               g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
               g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
               g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
               g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)) {
      // The instance is ending (or ended while it had the call, or no longer serves the object,
      // which it takes away before its connection closes) and acts on nothing more: the link
      // would be lost, so this launch becomes the instance once the name is free.
      result = wait_until_free(bus_call, bus_name) ? HandOver::NoInstance : HandOver::Ending;
    } else {
      // Only the failure is told: the arguments may hold a sign-in code.
      g_debug("the running instance did not take the command line: %s", error_text(error).c_str());
    }
  }
  g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
  return result;
}

} // namespace corvane::shell
