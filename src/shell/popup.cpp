// Pop-up windows: a page's window.open (and the context menu's "Open Link in New Window") opens
// a window of its own with a web view related to the opener's, so that window.opener,
// postMessage and window.close() work and both share cookies and storage.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_impl.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace {

struct PopupContext {
  std::weak_ptr<App> app;
  std::string label;
};

PopupContext* popup_context(App& app, std::string label) {
  return new PopupContext{app.shared_from_this(), std::move(label)}; // NOLINT(freed by closure)
}

void free_popup_context(gpointer data, GClosure*) noexcept {
  delete static_cast<PopupContext*>(data);
}

Window* window_of(App& app, const std::string& label) {
  auto it = app.windows.find(label);
  return it == app.windows.end() ? nullptr : it->second.window.get();
}

bool is_web_address(const url::Url& u) {
  return u.scheme() == "http" || u.scheme() == "https";
}

} // namespace

WebKitWebView* App::create_popup(const std::string& opener_label, WebKitWebView* opener,
                                 WebKitNavigationAction* action) {
  auto it = windows.find(opener_label);
  if (it == windows.end() || !it->second.window)
    return nullptr;
  const WindowSlot& opener_slot = it->second;
  const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = requested ? requested : "";
  // One action of the person opens at most one window, and only for a document of the
  // program's own: a frame of another site that asks for a window gets the browser for a web
  // address and nothing for an empty window, which it would fill with a page of its own.
  const UserAction* act = take_action_for_window(opener_label);
  if (!act) {
    g_debug("refused a window that no action of the person asked for: %s", uri.c_str());
    return nullptr;
  }
  if (!act->own) {
    auto target = url::Url::parse(uri);
    // Copy: the handler may open, close or navigate windows.
    auto elsewhere = opener_slot.options.open_elsewhere;
    if (target && is_web_address(*target) && elsewhere)
      elsewhere(target->href());
    else
      g_debug("refused an empty window asked for by a frame of another site");
    return nullptr;
  }
  // A pop-up of another site opens in the browser instead; an empty pop-up is judged when its
  // page navigates it.
  std::string owner = opener_slot.owner.empty() ? opener_label : opener_slot.owner;
  if (!uri.empty() && uri != "about:blank" &&
      decide_navigation(opener_label, uri) != NavigationDecision::Allow)
    return nullptr;

  auto owner_it = windows.find(owner);
  if (owner_it == windows.end() || !owner_it->second.window)
    return nullptr;
  const WindowSlot& owner_slot = owner_it->second;

  // The engine gives a related view the page scripts of its opener, whatever the view's own
  // user content manager holds; those scripts stand down in pages that have an opener
  // (add_page_scripts), and the channel refuses every window but the program's own.
  auto ucm = gobj<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                            "user-content-manager", ucm.get(), "settings",
                                            webkit_web_view_get_settings(opener), nullptr));
  if (!view)
    return nullptr;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, owner_slot.options.title.c_str());
  int width = owner_slot.options.width;
  int height = owner_slot.options.height;
  gtk_window_get_size(owner_slot.window->gtk_window(), &width, &height);
  gtk_window_set_default_size(window, width, height);

  std::string label = "popup-" + std::to_string(++popups_made);
  auto& slot = windows[label];
  slot.options.label = label;
  slot.options.title = owner_slot.options.title;
  slot.options.width = width;
  slot.options.height = height;
  slot.options.on_navigation = owner_slot.options.on_navigation;
  slot.options.open_elsewhere = owner_slot.options.open_elsewhere;
  slot.options.own_origins = owner_slot.options.own_origins;
  slot.owner = owner;
  slot.window =
      std::make_unique<Window>(shared_from_this(), label, window, view, slot.options.own_origins);
  assemble_window(slot, window, view);
  connect_window(label, window, view);

  // Pop-ups are told apart by their pages' titles (in the window list, the task switcher); the
  // window they belong to keeps the title the program gave it.
  g_signal_connect_data(view, "notify::title",
                        G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
                          auto* ctx = static_cast<PopupContext*>(data);
                          auto app = ctx->app.lock();
                          Window* w = app ? window_of(*app, ctx->label) : nullptr;
                          if (!w)
                            return;
                          const char* title = webkit_web_view_get_title(view);
                          if (!title || !*title)
                            title = app->windows[ctx->label].options.title.c_str();
                          gtk_window_set_title(w->gtk_window(), title);
                        }),
                        popup_context(*this, label), free_popup_context, GConnectFlags{});

  // The engine asks for the window to appear once the page has set it up.
  g_signal_connect_data(view, "ready-to-show",
                        G_CALLBACK(+[](WebKitWebView*, gpointer data) noexcept {
                          auto* ctx = static_cast<PopupContext*>(data);
                          auto app = ctx->app.lock();
                          Window* w = app ? window_of(*app, ctx->label) : nullptr;
                          if (!w)
                            return;
                          gtk_widget_show_all(GTK_WIDGET(w->gtk_window()));
                          w->focus();
                        }),
                        popup_context(*this, label), free_popup_context, GConnectFlags{});
  if (!watching_downloads) {
    watching_downloads = true;
    // A pop-up opened only to start a download has nothing to show once it started.
    g_signal_connect_data(
        webkit_web_view_get_context(view), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
          auto app = static_cast<std::weak_ptr<App>*>(data)->lock();
          WebKitWebView* source = webkit_download_get_web_view(download);
          if (app && source)
            app->on_download_started(source);
        }),
        new std::weak_ptr<App>(shared_from_this()), // NOLINT(freed by the closure)
        +[](gpointer data, GClosure*) noexcept { delete static_cast<std::weak_ptr<App>*>(data); },
        GConnectFlags{});
  }
  return view;
}

void App::on_download_started(WebKitWebView* view) {
  auto it = windows.find(label_of(view));
  if (it == windows.end() || it->second.owner.empty())
    return;
  it->second.download_started = true;
  close_if_blank_popup(it->first);
}

void App::on_load_stopped(const std::string& label) {
  // The download may start before or after its load ends; the later of the two closes.
  auto it = windows.find(label);
  if (it != windows.end() && (it->second.download_started || it->second.sent_away))
    close_if_blank_popup(label);
}

void App::close_if_blank_popup(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end() || it->second.owner.empty() || it->second.shown_page)
    return;
  // Later, outside the engine's signal: the page may still navigate the pop-up to something
  // it shows.
  handle().post([weak = std::weak_ptr<App>(shared_from_this()), label] {
    auto app = weak.lock();
    if (!app)
      return;
    auto it = app->windows.find(label);
    if (it == app->windows.end() || it->second.shown_page || !it->second.window)
      return;
    if (webkit_web_view_is_loading(it->second.window->web_view()))
      return;
    gtk_widget_destroy(GTK_WIDGET(it->second.window->gtk_window()));
  });
}

void App::edit_context_menu(const std::string& label, WebKitWebView* view, WebKitContextMenu* menu,
                            WebKitHitTestResult* hit) {
  if (!webkit_hit_test_result_context_is_link(hit))
    return;
  const char* link = webkit_hit_test_result_get_link_uri(hit);
  const char* page = webkit_web_view_get_uri(view);
  auto target = url::Url::parse(link ? link : "");
  auto here = url::Url::parse(page ? page : "");
  bool same_site = target && here && target->same_origin(*here);
  if (same_site)
    return;

  // Another site's link cannot open in a window of the program; it can in the browser.
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_get_stock_action(item) !=
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) {
      continue;
    }
    int position = g_list_position(items, l);
    webkit_context_menu_remove(menu, item);
    if (!target || !is_web_address(*target))
      break;
    auto action = gobj<GSimpleAction>::adopt(g_simple_action_new("open-in-browser", nullptr));
    struct LinkContext {
      std::weak_ptr<App> app;
      std::string label;
      std::string link;
    };
    g_signal_connect_data(
        action.get(), "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) noexcept {
          auto* ctx = static_cast<LinkContext*>(data);
          auto app = ctx->app.lock();
          if (!app)
            return;
          // The navigation policy sends another site's address to the browser.
          if (app->decide_navigation(ctx->label, ctx->link) != NavigationDecision::OpenInBrowser)
            g_debug("the policy keeps a link from the browser: %s", ctx->link.c_str());
        }),
        new LinkContext{shared_from_this(), label, target->href()}, // NOLINT(freed by closure)
        +[](gpointer data, GClosure*) noexcept { delete static_cast<LinkContext*>(data); },
        GConnectFlags{});
    webkit_context_menu_insert(menu,
                               webkit_context_menu_item_new_from_gaction(
                                   G_ACTION(action.get()), "Abrir no navegador", nullptr),
                               position);
    break;
  }
}

} // namespace corvane::shell
