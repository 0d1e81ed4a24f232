#pragma once
// The order in which a window's keys reach the page, the menu and the window's own shortcuts
// (find, print, full screen), and what full screen hides. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvane::shell {

// `column` holds the window's bars and its web view, under `menu_bar` (which may be null); the
// find bar goes into it, below the menu bar, when it is first opened. The state lives as long as
// the window.
void install_window_keys(GtkWindow* window, WebKitWebView* view, GtkBox* column,
                         GtkWidget* menu_bar);

} // namespace corvane::shell
