#include "shell/popups.hpp"

#include <gtk/gtk.h>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace {

bool is_web_address(const url::Url& u) {
  return u.scheme() == "http" || u.scheme() == "https";
}

} // namespace

std::string Popups::allowed_owner(const std::string& opener_label, const std::string& uri) {
  const WindowSlot* opener = app_.windows.find(opener_label);
  if (!opener || !opener->window)
    return {};
  // One action of the person opens at most one window, and only for a document of the
  // program's own: a frame of another site that asks for a window gets the browser for a web
  // address and nothing for an empty window, which it would fill with a page of its own.
  const UserAction* act = app_.take_action_for_window(opener_label);
  if (!act) {
    g_debug("refused a window that no action of the person asked for: %s", uri.c_str());
    return {};
  }
  if (!act->own) {
    auto target = url::Url::parse(uri);
    // Copy: the handler may open, close or navigate windows.
    auto elsewhere = opener->options.open_elsewhere;
    if (target && is_web_address(*target) && elsewhere)
      elsewhere(target->href());
    else
      g_debug("refused an empty window asked for by a frame of another site");
    return {};
  }
  // A pop-up of another site opens in the browser instead; an empty pop-up is judged when its
  // page navigates it.
  std::string owner = opener->is_popup() ? opener->owner : opener_label;
  if (!uri.empty() && uri != "about:blank" &&
      app_.decide_navigation(opener_label, uri) != NavigationDecision::Allow)
    return {};
  const WindowSlot* owner_slot = app_.windows.find(owner);
  return owner_slot && owner_slot->window ? owner : std::string();
}

WebKitWebView* Popups::view_new(WebKitWebView* opener) {
  // The engine gives a related view the page scripts of its opener, whatever the view's own
  // user content manager holds; those scripts stand down in pages that have an opener
  // (add_page_scripts), and the channel refuses every window but the program's own.
  auto ucm = gobj<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                      "user-content-manager", ucm.get(), "settings",
                                      webkit_web_view_get_settings(opener), nullptr));
}

// A window of the owner's title and present size, with the owner's policies.
WindowSlot& Popups::add_window(const std::string& owner, WebKitWebView* view) {
  const WindowSlot& owner_slot = *app_.windows.find(owner);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, owner_slot.options.title.c_str());
  int width = owner_slot.options.width;
  int height = owner_slot.options.height;
  gtk_window_get_size(owner_slot.window->gtk_window(), &width, &height);
  gtk_window_set_default_size(window, width, height);

  std::string label = "popup-" + std::to_string(++made_);
  WindowOptions options;
  options.label = label;
  options.title = owner_slot.options.title;
  options.width = width;
  options.height = height;
  options.on_navigation = owner_slot.options.on_navigation;
  options.open_elsewhere = owner_slot.options.open_elsewhere;
  options.own_origins = owner_slot.options.own_origins;
  auto& slot = app_.windows.add(label);
  slot.options = std::move(options);
  slot.owner = owner;
  slot.window =
      std::make_unique<Window>(weak_app(app_), label, window, view, slot.options.own_origins);
  loads_[label] = Loads{};
  return slot;
}

WebKitWebView* Popups::create(const std::string& opener_label, WebKitWebView* opener,
                              WebKitNavigationAction* action) {
  const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = requested ? requested : "";
  std::string owner = allowed_owner(opener_label, uri);
  if (owner.empty())
    return nullptr;
  WebKitWebView* view = view_new(opener);
  if (!view)
    return nullptr;
  WindowSlot& slot = add_window(owner, view);
  std::string label = slot.window->label();
  app_.assemble_window(label, slot.window->gtk_window(), view);
  app_.connect_window(label, slot.window->gtk_window(), view);
  connect(label, view);
  return view;
}

void Popups::connect(const std::string& label, WebKitWebView* view) {
  // Pop-ups are told apart by their pages' titles (in the window list, the task switcher); the
  // window they belong to keeps the title the program gave it.
  bind_signal(app_, view, "notify::title", label,
              [](App& app, const std::string& label, WebKitWebView* view, GParamSpec*) {
                const WindowSlot* slot = app.windows.find(label);
                if (!slot || !slot->window)
                  return;
                const char* title = webkit_web_view_get_title(view);
                if (!title || !*title)
                  title = slot->options.title.c_str();
                gtk_window_set_title(slot->window->gtk_window(), title);
              });
  // The engine asks for the window to appear once the page has set it up.
  bind_signal(app_, view, "ready-to-show", label,
              [](App& app, const std::string& label, WebKitWebView*) {
                Window* w = app.windows.window(label);
                if (!w)
                  return;
                gtk_widget_show_all(GTK_WIDGET(w->gtk_window()));
                w->focus();
              });
}

Popups::Loads* Popups::loads_of(const std::string& label) {
  auto it = loads_.find(label);
  return it == loads_.end() || !app_.windows.contains(label) ? nullptr : &it->second;
}

void Popups::forget_window(const std::string& label) {
  if (auto it = loads_.find(label); it != loads_.end())
    loads_.erase(it);
}

void Popups::on_download_started(WebKitWebView* view) {
  std::string label = app_.windows.label_of(view);
  Loads* loads = loads_of(label);
  if (!loads)
    return;
  loads->download_started = true;
  close_if_blank(label);
}

void Popups::on_sent_away(const std::string& label) {
  if (Loads* loads = loads_of(label)) {
    loads->sent_away = true;
    close_if_blank(label);
  }
}

void Popups::on_load_stopped(const std::string& label) {
  // The download may start before or after its load ends; the later of the two closes.
  Loads* loads = loads_of(label);
  if (loads && (loads->download_started || loads->sent_away))
    close_if_blank(label);
}

void Popups::on_load_committed(const std::string& label, WebKitWebView* view) {
  Loads* loads = loads_of(label);
  if (!loads)
    return;
  // The empty document a pop-up starts with shows nothing yet.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && *uri && std::string_view(uri) != "about:blank")
    loads->shown_page = true;
}

void Popups::close_if_blank(const std::string& label) {
  Loads* loads = loads_of(label);
  if (!loads || loads->shown_page)
    return;
  // Later, outside the engine's signal: the page may still navigate the pop-up to something
  // it shows.
  bind_idle(app_, label, [](App& app, const std::string& label) {
    Loads* loads = app.popups.loads_of(label);
    Window* w = app.windows.window(label);
    if (!loads || loads->shown_page || !w)
      return;
    if (webkit_web_view_is_loading(w->web_view()))
      return;
    gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  });
}

void Popups::edit_context_menu(const std::string& label, WebKitWebView* view,
                               WebKitContextMenu* menu, WebKitHitTestResult* hit) {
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
    bind_signal(
        app_, action.get(), "activate", label,
        [link = target->href()](App& app, const std::string& label, GSimpleAction*, GVariant*) {
          // The navigation policy sends another site's address to the browser.
          if (app.decide_navigation(label, link) != NavigationDecision::OpenInBrowser)
            g_debug("the policy keeps a link from the browser: %s", link.c_str());
        });
    webkit_context_menu_insert(menu,
                               webkit_context_menu_item_new_from_gaction(
                                   G_ACTION(action.get()), "Abrir no navegador", nullptr),
                               position);
    break;
  }
}

} // namespace corvane::shell
