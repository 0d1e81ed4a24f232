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
//   --menu-bar              a menu bar over the web view like the program's: four menus, 14 entries
//                           with mnemonics, accelerators shown and handled
//   --menu-bar=lazy         the same bar, each menu's entries made when it is first opened
//   --find-bar              a hidden search bar over the web view (entry, two buttons, a count)
//   --info-bar              a hidden warning bar over the web view (a text, two buttons)
//   --box                   the web view in a vertical box (the widgets above put it in one)
//   --script-reply          a script message handler with reply, in a world of its own, that
//                           the page's first document posts one message to and that answers
//                           with a string (a script value made in this process)
//   --evaluate              at the first finished load, evaluates a script in the page and asks
//                           for no outcome
//   --evaluate-value        the same with a callback that finishes it and reads its value
//   --feature=NAME=0|1      turns one of the engine's features (webkit_settings_get_all_features)
//                           off or on, by its identifier; repeatable
//   --memory-check=SECONDS  the web process checks its memory every SECONDS (the engine's
//                           default is 30), on a web context of its own (which --extension
//                           does not reach) with otherwise default memory-pressure settings
//   --urls-from=FILE        not a lever: loads each line appended to FILE, as a program loads
//                           an address it was handed (the navigations soak drives it so)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Entry {
  const char* label; // GTK's mnemonic syntax; null: a separator
  guint key = 0;
  GdkModifierType modifiers = GDK_CONTROL_MASK;
  bool enabled = true;
};

struct MenuShape {
  const char* label;
  std::vector<Entry> entries;
};

// The program's menu, shape and size alike.
const std::vector<MenuShape>& menus() {
  static const std::vector<MenuShape> m = {
      {"Edit",
       {{"Undo", GDK_KEY_z},
        {"Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {nullptr},
        {"Cu_t", GDK_KEY_x},
        {"_Copy", GDK_KEY_c},
        {"_Paste", GDK_KEY_v},
        {"Select _All", GDK_KEY_a}}},
      {"Window", {{"_Minimize"}, {"Ma_ximize"}, {"C_lose Window", GDK_KEY_w}}},
      {"Help", {{"About startup-floor"}}},
      {"Exibir",
       {{"Recarregar", GDK_KEY_r},
        {nullptr},
        {"Tamanho real", GDK_KEY_0},
        {"Aumentar", GDK_KEY_equal},
        {"Diminuir", GDK_KEY_minus},
        {nullptr},
        {"Abrir no navegador"},
        {"Reiniciar para atualizar", 0, GDK_CONTROL_MASK, false}}},
  };
  return m;
}

void fill_menu(GtkWidget* menu, const MenuShape& shape) {
  for (const Entry& e : shape.entries) {
    GtkWidget* item =
        e.label ? gtk_menu_item_new_with_mnemonic(e.label) : gtk_separator_menu_item_new();
    if (e.label && e.key) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), e.key,
                                e.modifiers);
    }
    gtk_widget_set_sensitive(item, e.enabled);
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

// The keys work from the start, whether the menus were made or not.
GtkWidget* menu_bar_new(GtkWindow* window, bool lazy) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  for (const auto& shape : menus()) {
    for (const Entry& e : shape.entries) {
      if (!e.label || !e.key)
        continue;
      GClosure* closure =
          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                        gpointer) -> gboolean { return TRUE; }),
                         nullptr, nullptr);
      gtk_accel_group_connect(accel, e.key, e.modifiers, GTK_ACCEL_VISIBLE, closure);
    }
  }
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& shape : menus()) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(shape.label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    if (lazy) {
      g_signal_connect(top, "activate", G_CALLBACK(+[](GtkMenuItem* top, gpointer shape) {
                         GtkWidget* menu = gtk_menu_item_get_submenu(top);
                         if (!g_object_get_data(G_OBJECT(menu), "filled")) {
                           g_object_set_data(G_OBJECT(menu), "filled", menu);
                           fill_menu(menu, *static_cast<const MenuShape*>(shape));
                         }
                       }),
                       const_cast<MenuShape*>(&shape));
    } else {
      fill_menu(menu, shape);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  g_object_unref(accel);
  return bar;
}

GtkWidget* button(const char* label) {
  GtkWidget* b = gtk_button_new_with_label(label);
  gtk_widget_set_focus_on_click(b, FALSE);
  return b;
}

GtkWidget* find_bar_new() {
  GtkWidget* bar = gtk_search_bar_new();
  GtkWidget* entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Localizar na página");
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), button("Anterior"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), button("Próximo"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(""), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_ENTRY(entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);
  gtk_widget_show_all(row);
  return bar;
}

GtkWidget* info_bar_new() {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  GtkWidget* area = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar));
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("A página não está respondendo"));
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Esperar", 1);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Recarregar", 2);
  gtk_widget_show_all(area);
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

} // namespace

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
  bool script_reply = false;
  static int evaluate = 0; // 1: no callback, 2: a callback that reads the value
  std::string extension_dir;
  bool menu_bar = false, lazy_menus = false, find_bar = false, info_bar = false, box = false;
  std::vector<std::pair<std::string, bool>> features;
  double memory_check = 0;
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
    } else if (a == "--menu-bar" || a == "--menu-bar=lazy") {
      menu_bar = box = true;
      lazy_menus = a == "--menu-bar=lazy";
    } else if (a == "--find-bar") {
      find_bar = box = true;
    } else if (a == "--info-bar") {
      info_bar = box = true;
    } else if (a == "--box") {
      box = true;
    } else if (a == "--script-reply") {
      script_reply = true;
    } else if (a == "--evaluate") {
      evaluate = 1;
    } else if (a == "--evaluate-value") {
      evaluate = 2;
    } else if (a.rfind("--feature=", 0) == 0 && a.size() > 12 && a[a.size() - 2] == '=') {
      features.emplace_back(a.substr(10, a.size() - 12), a.back() == '1');
    } else if (a.rfind("--memory-check=", 0) == 0) {
      memory_check = std::atof(a.c_str() + 15);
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

  GtkWidget* view = nullptr;
  if (memory_check > 0) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, memory_check);
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    if (document_viewer)
      webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    view = webkit_web_view_new_with_context(context);
    g_object_unref(context);
  } else {
    view = webkit_web_view_new();
  }
  mark("web-view-created");
  if (script_reply) {
    WebKitUserContentManager* content =
        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    auto answer = +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer) -> gboolean {
      JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "answer");
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      return TRUE;
    };
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                           "floor-world");
    WebKitUserScript* script = webkit_user_script_new_for_world(
        "window.webkit.messageHandlers.floor.postMessage('hello')",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        "floor-world", nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (evaluate) {
    auto finished = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
      static bool done = false;
      if (event != WEBKIT_LOAD_FINISHED || std::exchange(done, true))
        return;
      GAsyncReadyCallback read = nullptr;
      if (evaluate == 2) {
        read = +[](GObject* view, GAsyncResult* result, gpointer) {
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) {
            g_free(jsc_value_to_string(value));
            g_object_unref(value);
          }
        };
      }
      webkit_web_view_evaluate_javascript(view, "document.title", -1, nullptr, nullptr, nullptr,
                                          read, nullptr);
    };
    g_signal_connect(view, "load-changed", G_CALLBACK(finished), nullptr);
  }
  if (no_hw) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (!features.empty()) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (const auto& [name, enabled] : features) {
      WebKitFeature* feature = nullptr;
      for (gsize i = 0; i < webkit_feature_list_get_length(all) && !feature; ++i) {
        if (name == webkit_feature_get_identifier(webkit_feature_list_get(all, i)))
          feature = webkit_feature_list_get(all, i);
      }
      if (!feature) {
        std::fprintf(stderr, "no such feature: %s\n", name.c_str());
        return 2;
      }
      webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
    webkit_feature_list_unref(all);
  }
  if (coloured)
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &rgba);
  if (box) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (menu_bar)
      gtk_box_pack_start(GTK_BOX(column), menu_bar_new(GTK_WINDOW(window), lazy_menus), FALSE,
                         FALSE, 0);
    if (find_bar)
      gtk_box_pack_start(GTK_BOX(column), find_bar_new(), FALSE, FALSE, 0);
    if (info_bar)
      gtk_box_pack_start(GTK_BOX(column), info_bar_new(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }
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
