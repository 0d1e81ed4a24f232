#include "shell/find_bar.hpp"

namespace corvane::shell {

namespace {

// Enough to highlight and count what a person reads through; beyond it the count says "more".
constexpr unsigned kMatchLimit = 1000;
constexpr auto kFindOptions =
    static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);
constexpr const char* kDataKey = "corvane-find-bar";

struct FindBar {
  WebKitWebView* view; // the window's web view, destroyed with the bar's window
  GtkWidget* entry;
  GtkWidget* count;
};

FindBar* of(gpointer bar) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(bar), kDataKey));
}

WebKitFindController* controller(const FindBar& f) {
  return webkit_web_view_get_find_controller(f.view);
}

void show_count(const FindBar& f, const std::string& text, bool none) {
  gtk_label_set_text(GTK_LABEL(f.count), text.c_str());
  auto* style = gtk_widget_get_style_context(f.entry);
  if (none) {
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  } else {
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  }
}

void search(const FindBar& f) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(f.entry));
  if (!text || !*text) {
    webkit_find_controller_search_finish(controller(f));
    show_count(f, "", false);
    return;
  }
  webkit_find_controller_search(controller(f), text, kFindOptions, kMatchLimit);
  webkit_find_controller_count_matches(controller(f), text, kFindOptions, kMatchLimit);
}

void step(const FindBar& f, bool forward) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(f.entry));
  if (!text || !*text)
    return;
  // The controller steps from the search it last ran; after the bar was closed that is gone.
  if (!webkit_find_controller_get_search_text(controller(f))) {
    search(f);
    return;
  }
  if (forward) {
    webkit_find_controller_search_next(controller(f));
  } else {
    webkit_find_controller_search_previous(controller(f));
  }
}

GtkWidget* button(const char* label, const char* tooltip, GtkWidget* bar, bool forward) {
  auto* b = gtk_button_new_with_label(label);
  gtk_widget_set_tooltip_text(b, tooltip);
  gtk_widget_set_focus_on_click(b, FALSE);
  g_signal_connect(
      b, "clicked",
      G_CALLBACK(forward ? +[](GtkButton*, gpointer bar) noexcept { step(*of(bar), true); }
                         : +[](GtkButton*, gpointer bar) noexcept { step(*of(bar), false); }),
      bar);
  return b;
}

} // namespace

std::string find_count_text(unsigned count, unsigned limit) {
  if (count == 0)
    return "Nenhum resultado";
  if (count == 1)
    return "1 resultado";
  if (count > limit)
    return "Mais de " + std::to_string(limit) + " resultados";
  return std::to_string(count) + " resultados";
}

GtkWidget* find_bar_new(WebKitWebView* view) {
  auto* bar = gtk_search_bar_new();
  auto* entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Localizar na página");
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 30);
  // The placeholder goes once the entry has the focus; screen readers keep the name.
  atk_object_set_name(gtk_widget_get_accessible(entry), "Localizar na página");
  auto* count = gtk_label_new("");
  auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     button("Anterior", "Resultado anterior (Shift+Enter)", bar, false), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), button("Próximo", "Próximo resultado (Enter)", bar, true), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), count, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_ENTRY(entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);
  g_object_set_data_full(
      G_OBJECT(bar), kDataKey, new FindBar{view, entry, count}, // NOLINT(owned by the bar)
      +[](gpointer p) noexcept { delete static_cast<FindBar*>(p); });

  g_signal_connect(entry, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer bar) noexcept { search(*of(bar)); }),
                   bar);
  g_signal_connect(entry, "activate",
                   G_CALLBACK(+[](GtkEntry*, gpointer bar) noexcept { step(*of(bar), true); }),
                   bar);
  g_signal_connect(
      entry, "next-match",
      G_CALLBACK(+[](GtkSearchEntry*, gpointer bar) noexcept { step(*of(bar), true); }), bar);
  g_signal_connect(
      entry, "previous-match",
      G_CALLBACK(+[](GtkSearchEntry*, gpointer bar) noexcept { step(*of(bar), false); }), bar);
  g_signal_connect(entry, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer bar) noexcept -> gboolean {
                     bool enter = e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter ||
                                  e->keyval == GDK_KEY_ISO_Enter;
                     if (!enter ||
                         (e->state & gtk_accelerator_get_default_mod_mask()) != GDK_SHIFT_MASK) {
                       return FALSE;
                     }
                     step(*of(bar), false);
                     return TRUE;
                   }),
                   bar);
  // Closing the bar (Escape, its close button) ends the search and gives the page the keys back.
  g_signal_connect(bar, "notify::search-mode-enabled",
                   G_CALLBACK(+[](GObject* bar, GParamSpec*, gpointer) noexcept {
                     if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)))
                       return;
                     auto& f = *of(bar);
                     webkit_find_controller_search_finish(controller(f));
                     show_count(f, "", false);
                     gtk_widget_grab_focus(GTK_WIDGET(f.view));
                   }),
                   nullptr);

  // The controller belongs to the view; these handlers go with the bar.
  auto* fc = webkit_web_view_get_find_controller(view);
  g_signal_connect_object(fc, "counted-matches",
                          G_CALLBACK(+[](WebKitFindController*, guint n, gpointer bar) noexcept {
                            show_count(*of(bar), find_count_text(n, kMatchLimit), n == 0);
                          }),
                          bar, GConnectFlags{});
  g_signal_connect_object(fc, "failed-to-find-text",
                          G_CALLBACK(+[](WebKitFindController*, gpointer bar) noexcept {
                            show_count(*of(bar), find_count_text(0, kMatchLimit), true);
                          }),
                          bar, GConnectFlags{});
  // A new page in the view: the open bar searches it for the same text.
  g_signal_connect_object(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer bar) noexcept {
        if (event != WEBKIT_LOAD_FINISHED || !gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) {
          return;
        }
        search(*of(bar));
      }),
      bar, GConnectFlags{});
  gtk_widget_show_all(row);
  return bar;
}

void find_bar_open(GtkWidget* bar) {
  auto& f = *of(bar);
  bool was_open = gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar));
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar), TRUE);
  // The rest of the key that opened the bar (its release) comes to the focused entry before
  // the bar has been drawn; the entry must be realized to take it.
  gtk_widget_realize(f.entry);
  gtk_widget_grab_focus(f.entry);
  gtk_editable_select_region(GTK_EDITABLE(f.entry), 0, -1);
  // Reopened with the last text: highlight it again, as closing cleared it.
  if (!was_open)
    search(f);
}

bool find_bar_close(GtkWidget* bar) {
  if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)))
    return false;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar), FALSE);
  return true;
}

} // namespace corvane::shell
