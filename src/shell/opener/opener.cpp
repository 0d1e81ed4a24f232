#include "shell/opener/opener.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "shell/bus_call.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell {

namespace {

void free_malloced(char* p) noexcept {
  std::free(p);
}
using malloced_ptr = unique_handle<char, free_malloced>;

void launched(GObject*, GAsyncResult* result, gpointer) noexcept {
  // The user asked for the address to open; whether a handler took it is not reported.
  gerror_ptr error;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
    g_debug("no program opened the address: %s", error_text(error).c_str());
}

void launch_default(const std::string& url) {
  // The display's launch context gives the browser a startup id, so the desktop lets it come
  // to the front.
  gobj<GAppLaunchContext> context;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = gobj<GAppLaunchContext>::adopt(
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
  g_app_info_launch_default_for_uri_async(url.c_str(), context.get(), nullptr, launched, nullptr);
}

void show_items(const std::string& uri) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  call_and_forget({"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                   "org.freedesktop.FileManager1", "ShowItems"},
                  g_variant_new("(ass)", &uris, ""));
}

// The canonical absolute form of an existing path. A path with a NUL byte names no file: the
// part before the NUL might name another one.
std::optional<std::string> canonical(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::nullopt;
  malloced_ptr resolved(realpath(path.c_str(), nullptr));
  if (!resolved)
    return std::nullopt;
  return std::string(resolved.get());
}

} // namespace

std::string file_uri(const std::string& canonical_path) {
  gchar_ptr uri(g_filename_to_uri(canonical_path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

Status Opener::init(const AppHandle& app) {
  *app_.lock() = app;
  return {};
}

void Opener::shutdown() noexcept {
  *app_.lock() = AppHandle();
}

void Opener::open_url(std::string_view url) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return;
  app.post([u = std::string(url)] { launch_default(u); });
}

void Opener::reveal(std::string_view path) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return;
  // Resolving the path may wait on a slow or network file system, so it happens off the main
  // thread; the bus call is then made from the main thread, where its answer is delivered.
  app.tasks().spawn_blocking([app, p = std::string(path)] {
    auto resolved = canonical(p);
    if (!resolved)
      return;
    auto uri = file_uri(*resolved);
    if (uri.empty())
      return;
    app.post([uri = std::move(uri)] { show_items(uri); });
  });
}

} // namespace corvane::shell
