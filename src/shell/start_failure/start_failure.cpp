#include "shell/start_failure/start_failure.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
// For the types of the functions that are looked up: nothing here links GTK, which may be the
// very library that is missing.
#include <gtk/gtk.h>

#include <cstdio>

#include "shell/gobj.hpp"
#include "text/text.hpp"

namespace corvane::shell {
namespace {

constexpr const char* kTitle = "Corvane";

template <class F> F* gtk_function(void* gtk, const char* name) {
  return reinterpret_cast<F*>(dlsym(gtk, name));
}

// GTK stays loaded: the process ends soon after, and unloading a toolkit is never safe.
bool show_dialog(const std::string& text, const std::string& app_id) {
  if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY"))
    return false;
  void* gtk = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (gtk == nullptr) {
    g_debug("no dialog for the failed start: %s", dlerror());
    return false;
  }
  auto* init_check = gtk_function<decltype(gtk_init_check)>(gtk, "gtk_init_check");
  auto* dialog_new = gtk_function<decltype(gtk_message_dialog_new)>(gtk, "gtk_message_dialog_new");
  auto* set_title = gtk_function<decltype(gtk_window_set_title)>(gtk, "gtk_window_set_title");
  auto* set_icon = gtk_function<decltype(gtk_window_set_default_icon_name)>(
      gtk, "gtk_window_set_default_icon_name");
  auto* run = gtk_function<decltype(gtk_dialog_run)>(gtk, "gtk_dialog_run");
  auto* destroy = gtk_function<decltype(gtk_widget_destroy)>(gtk, "gtk_widget_destroy");
  if (!init_check || !dialog_new || !set_title || !set_icon || !run || !destroy) {
    g_debug("no dialog for the failed start: GTK lacks a function it needs");
    return false;
  }
  // The window carries the program's name and app id, so the desktop ties it to Corvane's entry.
  if (g_get_prgname() == nullptr)
    g_set_prgname(app_id.c_str());
  if (!init_check(nullptr, nullptr)) {
    g_debug("no dialog for the failed start: GTK cannot open the display");
    return false;
  }
  set_icon(app_id.c_str());
  GtkWidget* dialog = dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                 "%s", text.c_str());
  if (dialog == nullptr)
    return false;
  set_title(reinterpret_cast<GtkWindow*>(dialog), kTitle);
  run(reinterpret_cast<GtkDialog*>(dialog));
  destroy(dialog);
  return true;
}

// The icon as a notification server can find it: the file inside the running AppImage, else the
// name under which an installed desktop entry's icon is known.
std::string notification_icon(const std::string& app_id) {
  if (const char* appdir = g_getenv("APPDIR"); appdir && *appdir) {
    const std::string file = app_id + ".png";
    gchar_ptr path(g_build_filename(appdir, "usr", "share", "icons", "hicolor", "128x128", "apps",
                                    file.c_str(), nullptr));
    if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) {
      if (gchar_ptr uri(g_filename_to_uri(path.get(), nullptr, nullptr)); uri)
        return uri.get();
    }
  }
  return app_id;
}

void notify(const std::string& text, const std::string& app_id) {
  gerror_ptr error;
  gobj<GDBusConnection> bus =
      gobj<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    g_debug("no notification for the failed start: %s", error ? error->message : "no bus");
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  // Critical: the server keeps it until the user dismisses it, as a dialog would stay.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  const std::string icon = notification_icon(app_id);
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
  gvariant_ptr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", kTitle, 0u, icon.c_str(), kTitle, text.c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply)
    g_debug("no notification for the failed start: %s", error ? error->message : "no reply");
}

} // namespace

void report_start_failure(const std::string& text, const std::string& app_id) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // The text may quote file names in any encoding; the desktop takes UTF-8 only.
  const std::string shown = text::utf8_decode(text);
  if (!show_dialog(shown, app_id))
    notify(shown, app_id);
}

} // namespace corvane::shell
