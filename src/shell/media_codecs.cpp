// Codecs that a page's video or audio needs and the host lacks (web_process/media_codecs.cpp
// notices them) are asked of the desktop's package installer, which shows the person what it
// would install and asks before it does. Each codec is asked for once a run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"
#include "shell/bus_call.hpp"
#include "shell/web_process/protocol.hpp"
// Last: the X11 headers define macros (Status, None) that the program's headers use as names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace corvane::shell {

namespace {

#if defined(__LP64__)
#define CORVANE_ARCH_SUFFIX "(64bit)"
#else
#define CORVANE_ARCH_SUFFIX ""
#endif

struct Codec {
  std::string_view name; // as the web process names it
  // The installer's resource: a description for the person, then the media framework's
  // decoder, as its own missing-plugin helper names them.
  const char* resource;
};

constexpr Codec kCodecs[] = {
    {"h264", "Decodificador de vídeo H.264|gstreamer1(decoder-video/x-h264)()" CORVANE_ARCH_SUFFIX},
    {"aac", "Decodificador de áudio "
            "AAC|gstreamer1(decoder-audio/mpeg)(mpegversion=4)()" CORVANE_ARCH_SUFFIX},
};

guint32 x11_window_of(WebKitWebView* view) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  if (window && GDK_IS_X11_WINDOW(window))
    return static_cast<guint32>(gdk_x11_window_get_xid(window));
#endif
  return 0; // the installer then opens on its own
}

gboolean on_missing_codecs(App& app, const std::string&, WebKitWebView* view,
                           WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), web_process::kMissingCodecsMessage) != 0)
    return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING_ARRAY))
    return TRUE;
  std::vector<const char*> resources;
  g_autofree const gchar** names = g_variant_get_strv(params, nullptr);
  for (const gchar** n = names; n && *n; ++n) {
    for (const auto& codec : kCodecs) {
      if (codec.name == *n && app.codecs_requested.insert(std::string(codec.name)).second)
        resources.push_back(codec.resource);
    }
  }
  if (resources.empty())
    return TRUE;
  resources.push_back(nullptr);
  call_and_forget({"org.freedesktop.PackageKit", "/org/freedesktop/PackageKit",
                   "org.freedesktop.PackageKit.Modify", "InstallGStreamerResources"},
                  g_variant_new("(u^ass)", x11_window_of(view), resources.data(), "hide-finished"));
  return TRUE;
}

} // namespace

void App::connect_codec_requests(WebKitWebView* view) {
  bind_signal(*this, view, "user-message-received", {}, on_missing_codecs);
}

} // namespace corvane::shell
