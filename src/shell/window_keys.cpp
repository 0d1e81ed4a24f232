#include "shell/window_keys.hpp"

#include "shell/find_bar.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell {

namespace {

constexpr const char* kDataKey = "corvane-window-keys";

struct WindowKeys {
  GtkWindow* window;
  WebKitWebView* view;
  // Children of the window; cleared if they go first.
  GtkWidget* column;
  GtkWidget* menu_bar;
  GtkWidget* find_bar = nullptr; // made when first opened
  bool full_screen = false;
};

void watch(GtkWidget* w, GtkWidget** slot) {
  if (w)
    g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(slot));
}

void unwatch(GtkWidget* w, GtkWidget** slot) {
  if (w)
    g_object_remove_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(slot));
}

bool open_find(WindowKeys& k) {
  if (!k.find_bar) {
    // Most windows never search: the bar, with its entry's icons and its template, is made the
    // first time it is asked for rather than with every window.
    if (!k.column)
      return false;
    k.find_bar = find_bar_new(k.view);
    gtk_box_pack_start(GTK_BOX(k.column), k.find_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(k.column), k.find_bar, k.menu_bar ? 1 : 0);
    gtk_widget_show_all(k.find_bar);
    watch(k.find_bar, &k.find_bar);
  }
  find_bar_open(k.find_bar);
  return true;
}

bool close_find(WindowKeys& k) {
  return k.find_bar && find_bar_close(k.find_bar);
}

gboolean run_print_dialog(gpointer data) noexcept {
  auto* view = WEBKIT_WEB_VIEW(data);
  auto* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The window may have closed before this ran.
  if (!GTK_IS_WINDOW(top))
    return G_SOURCE_REMOVE;
  auto op = gobj<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
  auto response = webkit_print_operation_run_dialog(op.get(), GTK_WINDOW(top));
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    // The pages go out after the dialog has closed; a reference lives until "finished".
    g_signal_connect(g_object_ref(op.get()), "finished", G_CALLBACK(g_object_unref), nullptr);
  }
  return G_SOURCE_REMOVE;
}

bool print(WindowKeys& k) {
  // The dialog runs its own loop; it must not run inside the key event that the web view is
  // still delivering.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_print_dialog, g_object_ref(k.view), g_object_unref);
  return true;
}

bool toggle_full_screen(WindowKeys& k) {
  if (k.full_screen) {
    gtk_window_unfullscreen(k.window);
  } else {
    gtk_window_fullscreen(k.window);
  }
  return true;
}

// Within the window's own history; at either end the key passes on. Alt with the arrows never
// comes back from the engine, which scrolls with every arrow: the page's side goes back and
// forward for them (web_process/).
bool go_back(WindowKeys& k) {
  if (!webkit_web_view_can_go_back(k.view))
    return false;
  webkit_web_view_go_back(k.view);
  return true;
}

bool go_forward(WindowKeys& k) {
  if (!webkit_web_view_can_go_forward(k.view))
    return false;
  webkit_web_view_go_forward(k.view);
  return true;
}

struct Shortcut {
  guint key;
  guint modifiers;
  bool (*run)(WindowKeys&);
};

// Asked only after the page and the menu left the key alone.
constexpr Shortcut kShortcuts[] = {
    {GDK_KEY_f, GDK_CONTROL_MASK, open_find},
    {GDK_KEY_p, GDK_CONTROL_MASK, print},
    {GDK_KEY_F11, 0, toggle_full_screen},
    {GDK_KEY_Escape, 0, close_find},
    {GDK_KEY_Back, 0, go_back},
    {GDK_KEY_Forward, 0, go_forward},
};

// The mouse's back and forward buttons (X11's buttons 8 and 9). The page gets the press as
// well, as it gets every button.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
  auto& k = *static_cast<WindowKeys*>(data);
  if (event->type != GDK_BUTTON_PRESS)
    return FALSE;
  if (event->button == 8)
    go_back(k);
  else if (event->button == 9)
    go_forward(k);
  return FALSE;
}

bool run_shortcut(WindowKeys& k, const GdkEventKey* e) {
  guint key = gdk_keyval_to_lower(e->keyval);
  guint modifiers = e->state & gtk_accelerator_get_default_mod_mask();
  for (const auto& s : kShortcuts) {
    if (s.key == key && s.modifiers == modifiers)
      return s.run(k);
  }
  return false;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) noexcept {
  auto& k = *static_cast<WindowKeys*>(data);
  auto* window = GTK_WINDOW(widget);
  // GTK asks the accelerators before the focused widget; a web app's own shortcuts come first
  // here. The web view takes every key at once and answers later: a key that the page leaves
  // alone is sent through the window again, and then passes the web view on to the menu.
  // A page whose web process does not answer would hold every key it is given: the window's
  // own keys (a reload among them) must still work.
  bool hung_page_has_focus = gtk_window_get_focus(window) == GTK_WIDGET(k.view) &&
                             !webkit_web_view_get_is_web_process_responsive(k.view);
  if (!hung_page_has_focus && gtk_window_propagate_key_event(window, event))
    return TRUE;
  if (gtk_window_activate_key(window, event))
    return TRUE;
  if (run_shortcut(k, event))
    return TRUE;
  // The window's own bindings (focus moves). The default handler must not run: it would hand
  // the key to the web view a second time.
  gtk_bindings_activate_event(G_OBJECT(window), event);
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
  auto& k = *static_cast<WindowKeys*>(data);
  if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
    return FALSE;
  // Full screen, by F11 or asked for by the page (the engine then sets the window's state
  // itself), shows the page alone; the menu's accelerators keep working.
  k.full_screen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (k.menu_bar)
    gtk_widget_set_visible(k.menu_bar, !k.full_screen);
  return FALSE;
}

void free_window_keys(gpointer data) noexcept {
  auto* k = static_cast<WindowKeys*>(data);
  unwatch(k->column, &k->column);
  unwatch(k->menu_bar, &k->menu_bar);
  unwatch(k->find_bar, &k->find_bar);
  delete k;
}

} // namespace

void install_window_keys(GtkWindow* window, WebKitWebView* view, GtkBox* column,
                         GtkWidget* menu_bar) {
  auto* bars = GTK_WIDGET(column);
  auto* k = new WindowKeys{window, view, bars, menu_bar}; // NOLINT(owned by the window's data)
  watch(k->column, &k->column);
  watch(k->menu_bar, &k->menu_bar);
  g_object_set_data_full(G_OBJECT(window), kDataKey, k, free_window_keys);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), k);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), k);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), k);
  // A page that shows something full screen (a video, slides) shows it alone; the engine
  // then makes the window full screen itself.
  g_signal_connect_object(
      view, "enter-fullscreen",
      G_CALLBACK(+[](WebKitWebView*, gpointer window) noexcept -> gboolean {
        close_find(*static_cast<WindowKeys*>(g_object_get_data(G_OBJECT(window), kDataKey)));
        return FALSE;
      }),
      window, GConnectFlags{});
}

} // namespace corvane::shell
