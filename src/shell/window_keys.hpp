#pragma once
// The order in which a window's keys reach the page, the menu and the window's own shortcuts
// (find, print, full screen), and what full screen hides. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvane::shell {

// `menu_bar` and `find_bar` may be null. The state lives as long as the window.
void install_window_keys(GtkWindow* window, WebKitWebView* view, GtkWidget* menu_bar,
                         GtkWidget* find_bar);

} // namespace corvane::shell
