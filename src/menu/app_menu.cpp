#include "menu/app_menu.hpp"

#include <string>
#include <utility>

#include "main_window/main_window.hpp"
#include "menu/state.hpp"
#include "shell/menu.hpp"
#include "shell/opener/opener.hpp"
#include "shell/window.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

namespace corvane::menu {
namespace {

shell::MenuEntry item(std::string_view id, std::string label, bool enabled = true,
                      std::optional<std::string> accelerator = std::nullopt) {
  return {shell::TextItem{std::string(id), std::move(label), enabled, std::move(accelerator)}};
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
  view.entries.push_back(item(kZoomIn, "Aumentar", true, "CmdOrCtrl+="));
  view.entries.push_back(item(kZoomOut, "Diminuir", true, "CmdOrCtrl+-"));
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

void handle_event(const shell::AppHandle& app, std::string_view id) {
  shell::Window* window = app.window(main_window::kMainLabel);
  if (!window)
    return;
  // Held for the whole event, the install of the restart item included, so zoom changes are
  // applied in the order the user made them.
  auto zoom = app.state<Zoom>().factor.lock();
  if (id == kReload) {
    // On the error page, the page to load again is the one that failed, not the error page.
    if (!window->retry_failed_load())
      window->eval("location.reload()");
  } else if (auto next = zoom_after(*zoom, id)) {
    *zoom = *next;
    window->set_zoom(*next);
  } else if (id == kOpenBrowser) {
    if (auto* opener = app.try_facility<shell::Opener>())
      opener->open_url(main_window::page_target());
  } else if (id == kRestartUpdate) {
    // The page may hold unsaved work: it is asked first, like for any close. The zoom lock is
    // taken again around the install, which runs later, once the page agreed.
    window->close_then([app] {
      auto zoom = app.state<Zoom>().factor.lock();
      restart_update(app);
    });
  }
}

} // namespace corvane::menu
