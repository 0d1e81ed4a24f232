#pragma once
// The find bar of a window: a search bar over its web view's find controller, with previous
// and next buttons and the number of matches. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace corvane::shell {

// A hidden search bar for `view`; the caller packs it into the window.
GtkWidget* find_bar_new(WebKitWebView* view);

// Shows the bar (or keeps it shown) and selects its text, so typing replaces the last search.
void find_bar_open(GtkWidget* bar);

// Hides the bar and clears the page's highlights; false when it was not shown.
bool find_bar_close(GtkWidget* bar);

// What the bar says about a search that found `count` matches (the controller reports
// G_MAXUINT once the count passes the limit it was given).
std::string find_count_text(unsigned count, unsigned limit);

} // namespace corvane::shell
