// The smallest GTK 3 + WebKitGTK 4.1 program that shows a web page: one window,
// one web view with the engine's default settings, the URL from the last argument.
// It is the reference that the program's start-up time and memory are measured against,
// so without options it deliberately changes no engine setting. Each option turns on one of
// the engine's levers alone, so that the benchmark can tell what each is worth:
//
//   --background=#RRGGBB    the window and the web view paint this colour until the page does
//   --classic-scrollbars    scrollbars that are always shown, instead of overlay ones that fade
//   --no-hw-acceleration    the engine's hardware-acceleration policy "never"
//   --document-viewer       the smallest cache model
//   --extension=DIR         the engine loads the web process extensions of DIR (the program's own)
//   --late-show             show the window before creating the web view (the order most
//                           programs use) instead of starting the load first
//   --urls-from=FILE        not a lever: loads each line appended to FILE, as a program loads
//                           an address it was handed (the navigations soak drives it so)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// The same marks as the program's start-up marks build writes, for the benchmark's breakdown.
static void mark(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "corvane-mark %s %lld.%06ld\n", name, static_cast<long long>(ts.tv_sec),
               ts.tv_nsec / 1000);
}

int main(int argc, char** argv) {
  mark("main");
  gtk_init(&argc, &argv);
  mark("display-connected");
  std::string background;
  bool classic_scrollbars = false, no_hw = false, document_viewer = false, late_show = false;
  std::string extension_dir;
  static std::string urls_file;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--background=", 0) == 0) {
      background = a.substr(13);
    } else if (a == "--classic-scrollbars") {
      classic_scrollbars = true;
    } else if (a == "--no-hw-acceleration") {
      no_hw = true;
    } else if (a == "--document-viewer") {
      document_viewer = true;
    } else if (a.rfind("--extension=", 0) == 0) {
      extension_dir = a.substr(12);
    } else if (a == "--late-show") {
      late_show = true;
    } else if (a.rfind("--urls-from=", 0) == 0) {
      urls_file = a.substr(12);
    } else if (a.rfind("--", 0) != 0 && !url) {
      url = argv[i];
    } else {
      url = nullptr;
      break;
    }
  }
  if (!url) {
    std::fprintf(stderr, "usage: %s [options] URL\n", argv[0]);
    return 2;
  }
  if (!extension_dir.empty()) {
    // The extension lets the page's own origin load in the window.
    static std::string dir = extension_dir, origin;
    if (GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr)) {
      origin = std::string(g_uri_get_scheme(uri)) + "://" + g_uri_get_host(uri) + ":" +
               std::to_string(g_uri_get_port(uri));
      g_uri_unref(uri);
    }
    auto initialize = +[](WebKitWebContext* context, gpointer) {
      webkit_web_context_set_web_extensions_directory(context, dir.c_str());
      const char* origins[] = {origin.c_str(), nullptr};
      webkit_web_context_set_web_extensions_initialization_user_data(
          context, g_variant_new_strv(origins, -1));
    };
    g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                     G_CALLBACK(initialize), nullptr);
  }
  if (classic_scrollbars)
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  if (document_viewer)
    webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                       WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "startup-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GdkRGBA rgba;
  bool coloured = !background.empty() && gdk_rgba_parse(&rgba, background.c_str());
  if (coloured) {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  if (late_show)
    gtk_widget_show(window);

  GtkWidget* view = webkit_web_view_new();
  mark("web-view-created");
  if (no_hw) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (coloured)
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &rgba);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  mark("load-started");

  gtk_widget_show_all(window);
  mark("window-shown");
  if (!urls_file.empty()) {
    g_timeout_add(
        50,
        +[](gpointer view) -> gboolean {
          static size_t loaded = 0;
          gchar* text = nullptr;
          if (g_file_get_contents(urls_file.c_str(), &text, nullptr, nullptr)) {
            gchar** lines = g_strsplit(text, "\n", -1);
            size_t count = g_strv_length(lines);
            // The last line is complete only once a newline follows it.
            for (; loaded + 1 < count; ++loaded)
              webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), lines[loaded]);
            g_strfreev(lines);
            g_free(text);
          }
          return G_SOURCE_CONTINUE;
        },
        view);
  }
  gtk_main();
  return 0;
}
