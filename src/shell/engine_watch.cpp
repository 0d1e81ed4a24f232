// A window outlives the web process of its page. One that ends unexpectedly (the kernel's
// out-of-memory killer, a crash) has its page loaded again, once; one that ends again soon after
// leaves the program's own page with a "Recarregar" button. One that stops answering gets a bar
// that offers to wait or to end it and load the page again.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"

namespace corvane::shell {

namespace {

// Two unexpected ends within this time are taken as a page that cannot run.
constexpr gint64 kCrashInterval = 30 * G_USEC_PER_SEC;
constexpr const char* kWatchKey = "corvane-engine-watch";
constexpr int kWait = 1;
// How long "Esperar" waits before the bar asks again about a page that still does not answer.
constexpr guint kAskAgainSeconds = 20;
constexpr int kReload = 2;

// What a view's watch keeps between the engine's reports; owned by the view.
struct EngineWatch {
  GtkWidget* bar = nullptr; // the window's unresponsive bar; cleared if it goes first
  gint64 last_end = 0;      // monotonic time of the last unexpected end, 0 for none
};

EngineWatch* watch_of(WebKitWebView* view) {
  return static_cast<EngineWatch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
}

void load_again(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && *uri)
    webkit_web_view_load_uri(view, uri);
}

void on_terminated(App& app, const std::string& label, WebKitWebView* view,
                   WebKitWebProcessTerminationReason reason) {
  if (Window* window = app.windows.window(label))
    window->on_web_process_ended();
  auto* w = watch_of(view);
  if (!w)
    return;
  if (w->bar)
    gtk_widget_hide(w->bar);
  const char* current = webkit_web_view_get_uri(view);
  std::string uri = current ? current : "";
  if (uri.empty())
    return;
  // Ended by the program to load a hung page again, or ended with another window's hung page
  // (pages share web processes) through no fault of its own. The engine takes the new load
  // only once the old process is gone, which is now.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    load_again(view);
    return;
  }
  gint64 now = g_get_monotonic_time();
  bool again = w->last_end != 0 && now - w->last_end < kCrashInterval;
  w->last_end = now;
  g_debug("the web process of window %s ended (%d)%s", label.c_str(), static_cast<int>(reason),
          again ? " again" : "");
  if (again) {
    app.load_failures.show_crash_page(view, uri);
  } else {
    load_again(view);
  }
}

void on_responsive(WebKitWebView* view, GParamSpec*, gpointer) noexcept {
  auto* w = watch_of(view);
  if (!w || !w->bar)
    return;
  gtk_widget_set_visible(w->bar, !webkit_web_view_get_is_web_process_responsive(view));
}

} // namespace

GtkWidget* App::unresponsive_bar_new(const std::string& label) {
  auto* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  auto* text = gtk_label_new("A página não está respondendo");
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Esperar", kWait);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Recarregar", kReload);
  gtk_widget_show_all(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar)));
  // Shown only while the page does not answer.
  gtk_widget_set_no_show_all(bar, TRUE);
  bind_signal(*this, bar, "response", label,
              [](App& app, const std::string& label, GtkInfoBar* bar, int response) {
                gtk_widget_hide(GTK_WIDGET(bar));
                if (response == kWait) {
                  // Asked again if the page still does not answer a while later.
                  bind_timeout_seconds(
                      app, kAskAgainSeconds, label,
                      [](App& app, const std::string& label) -> gboolean {
                        Window* w = app.windows.window(label);
                        if (w && !webkit_web_view_get_is_web_process_responsive(w->web_view()))
                          on_responsive(w->web_view(), nullptr, nullptr);
                        return G_SOURCE_REMOVE;
                      });
                  return;
                }
                if (response != kReload)
                  return;
                if (Window* w = app.windows.window(label))
                  w->reload();
              });
  return bar;
}

void App::watch_engine(const std::string& label, WebKitWebView* view, GtkWidget* bar) {
  auto owned = std::make_unique<EngineWatch>(EngineWatch{bar});
  EngineWatch* w = owned.get();
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&w->bar));
  g_object_set_data_full(
      G_OBJECT(view), kWatchKey, owned.release(), +[](gpointer data) noexcept {
        auto* w = static_cast<EngineWatch*>(data);
        if (w->bar)
          g_object_remove_weak_pointer(G_OBJECT(w->bar), reinterpret_cast<gpointer*>(&w->bar));
        delete w;
      });
  bind_signal(*this, view, "web-process-terminated", label, on_terminated);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), nullptr);
}

bool end_hung_web_process(WebKitWebView* view) {
  if (webkit_web_view_get_is_web_process_responsive(view))
    return false;
  // The page is loaded again when the engine reports the process gone.
  webkit_web_view_terminate_web_process(view);
  return true;
}

} // namespace corvane::shell
