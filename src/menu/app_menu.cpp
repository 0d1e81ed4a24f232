#include "menu/app_menu.hpp"

#include <string>
#include <utility>

#include "main_window/main_window.hpp"
#include "menu/zoom.hpp"
#include "shell/menu.hpp"
#include "shell/opener/opener.hpp"
#include "shell/window.hpp"
#include "updates/record.hpp"
#include "updates/updates.hpp"

namespace corvane::menu {
namespace {

shell::MenuEntry item(std::string_view id, std::string label, bool enabled = true,
                      std::optional<std::string> accelerator = std::nullopt,
                      shell::Gesture gesture = shell::Gesture::None) {
  return {shell::TextItem{std::string(id), std::move(label), enabled, std::move(accelerator),
                          shell::StandardAction::None, gesture}};
}

void restart_update(const shell::AppHandle& app) {
  auto s = updates::install_step(app);
  updates::change(app, [&](updates::Record& r) {
    r.status = updates::kError;
    r.error = s.error().message;
  });
}

} // namespace

Status build_app_menu(const shell::AppHandle& app) {
  shell::Menu menu = shell::Menu::standard(app.config().product_name);
  shell::Submenu view{"Exibir", true, {}};
  view.entries.push_back(item(kReload, "Recarregar", true, "CmdOrCtrl+R"));
  view.entries.push_back({shell::Separator{}});
  view.entries.push_back(item(kZoomReset, "Tamanho real", true, "CmdOrCtrl+0"));
  // Control with the wheel, and a pinch, step as these two do.
  view.entries.push_back(item(kZoomIn, "Aumentar", true, "CmdOrCtrl+=", shell::Gesture::ZoomIn));
  view.entries.push_back(item(kZoomOut, "Diminuir", true, "CmdOrCtrl+-", shell::Gesture::ZoomOut));
  view.entries.push_back({shell::Separator{}});
  view.entries.push_back(item(kOpenBrowser, "Abrir no navegador"));
  // Disabled until a verified package is waiting; the update flow enables it.
  view.entries.push_back(item(kRestartUpdate, "Reiniciar para atualizar", false));
  menu.append(std::move(view));

  if (auto s = app.set_menu(std::move(menu)); !s)
    return s;
  auto restart_item = app.menu_item(kRestartUpdate);
  if (!restart_item)
    return fail("the restart item is missing from the application menu");
  *app.state<updates::RestartItem>().item.lock() = std::move(*restart_item);
  app.on_menu_event(handle_event);
  return {};
}

void handle_event(const shell::AppHandle& app, std::string_view id, std::string_view label) {
  // The entry acts on the window whose menu or keys chose it: pop-ups have the menu's keys,
  // their own zoom and their own page to reload.
  shell::Window* window = app.window(label);
  if (!window)
    return;
  bool main = label == main_window::kMainLabel;
  if (id == kReload) {
    // A page that is not the app's (an empty one, one that another site's frame sent the
    // window to) has nothing of the app to load again: the app's address is loaded instead.
    if (window->retry_failed_load()) {
      // The error page loaded the address that failed again.
    } else if (main && !window->is_own(window->url())) {
      window->navigate(main_window::window_address(main_window::page_target()));
    } else {
      window->reload();
    }
  } else if (id == kZoomIn || id == kZoomOut || id == kZoomReset) {
    double next = 1.0;
    if (main) {
      // The lock guards the value alone: setting the zoom notifies before it returns, and
      // whatever listens may read the factor. Events come one at a time on the main thread,
      // so the changes still reach the view in the order the person made them.
      auto zoom = app.state<Zoom>().factor.lock();
      next = *zoom_after(*zoom, id);
      *zoom = next;
    } else {
      next = *zoom_after(window->zoom(), id);
    }
    window->set_zoom(next);
  } else if (id == kOpenBrowser) {
    if (auto* opener = app.try_facility<shell::Opener>())
      opener->open_url(main_window::page_target());
  } else if (id == kRestartUpdate) {
    // The pages may hold unsaved work: they are asked first, as for any close. No lock is
    // held here: a page without a question agrees before the request returns.
    if (shell::Window* first = app.window(main_window::kMainLabel))
      first->close_then([app] { restart_update(app); });
  }
}

} // namespace corvane::menu
