// The window's own pieces: the dialogs that belong to it and the person's gestures on its view.
#include "fixture.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell::testing {
namespace {

GtkMessageDialog* visible_message_dialog() {
  GtkMessageDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_MESSAGE_DIALOG(l->data);
  }
  g_list_free(toplevels);
  return found;
}

bool mapped(WebKitWebView* view) {
  return gtk_widget_get_window(GTK_WIDGET(view)) && gtk_widget_get_mapped(GTK_WIDGET(view));
}

// A message belongs to the main window: transient for it and modal, with the text asked for.
TEST_F(ShellGtk, AMessageDialogBelongsToTheMainWindow) {
  shell().site->page("/", "<!doctype html><p>main</p>");
  Window& window = open(shell().site->url("/"));
  shell().app.facility<Dialogs>().message("Corvane", "Não foi possível entrar", MessageKind::Error);
  ASSERT_TRUE(wait_until([] { return visible_message_dialog() != nullptr; }));
  GtkMessageDialog* dialog = visible_message_dialog();
  gchar* text = nullptr;
  GtkMessageType type{};
  g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
  gchar_ptr owned(text);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window.gtk_window());
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_STREQ(text, "Não foi possível entrar");
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Corvane");
}

// A touchpad pinch zooms through the menu's entries for the gesture, a step for each tenth of
// spread or pinch, in the window where it happens.
TEST_F(ShellGtk, APinchStepsThroughTheMenusZoomEntries) {
  shell().site->page("/", "<!doctype html><p>main</p>");
  WebKitWebView* view = open(shell().site->url("/")).web_view();
  ASSERT_TRUE(wait_until([&] { return mapped(view); }));
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
  auto pinch = [&](GdkTouchpadGesturePhase phase, double scale) {
    GdkEvent* e = gdk_event_new(GDK_TOUCHPAD_PINCH);
    e->touchpad_pinch.window = GDK_WINDOW(g_object_ref(target));
    e->touchpad_pinch.phase = static_cast<gint8>(phase);
    e->touchpad_pinch.n_fingers = 2;
    e->touchpad_pinch.scale = scale;
    e->touchpad_pinch.x = 100;
    e->touchpad_pinch.y = 100;
    e->touchpad_pinch.time = GDK_CURRENT_TIME;
    gdk_event_set_device(e, gdk_seat_get_pointer(seat));
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0);
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.25);
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 0.8);
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_END, 0.8);
  // Spread to 1.25: two steps in (1.1, 1.21); back to 0.8: from 1.21, steps out at 1.1, 1.0,
  // 0.909..., 0.826...
  EXPECT_EQ(shell().menu_events, "in@main in@main out@main out@main out@main out@main ");
}

} // namespace
} // namespace corvane::shell::testing
