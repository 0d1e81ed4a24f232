// The one application of the process: it is built as the program builds its own, and runs every
// case inside its event loop.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <fstream>

#include "fixture.hpp"
#include "shell/config.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "shell/gobj.hpp"
#include "shell/menu.hpp"
#include "shell/opener/opener.hpp"

namespace corvane::shell::testing {
namespace {

// A private home, so the web engine's data stays out of the user's, with a stand-in for the
// desktop's browser that writes down each address it is handed.
std::string private_home() {
  // GLib replaces the XXXXXX with characters that make the folder name unique, so runs side by
  // side do not share a home. Without the folder the process aborts, since going on would leave
  // HOME pointing at the user's own.
  gchar_ptr home(g_dir_make_tmp("shell-gtk-XXXXXX", nullptr));
  if (!home)
    std::abort();
  std::string root = home.get();
  g_setenv("HOME", root.c_str(), TRUE);
  // Set one by one because an inherited XDG variable would win over HOME. GLib remembers these
  // folders once it has looked them up, so main calls this before it builds the application.
  for (auto [variable, folder] :
       {std::pair{"XDG_DATA_HOME", "/.local/share"}, std::pair{"XDG_CONFIG_HOME", "/.config"},
        std::pair{"XDG_CACHE_HOME", "/.cache"}}) {
    std::string path = root + folder;
    g_mkdir_with_parents(path.c_str(), 0700);
    g_setenv(variable, path.c_str(), TRUE);
  }
  std::string log = root + "/opened-urls.log";
  std::string browser = root + "/browser";
  // Each call appends its first argument as one line, which is how opened_in_browser() reads the
  // log back. The temporary stream closes at the end of the statement, so the script is complete
  // before it is made executable.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
  g_chmod(browser.c_str(), 0755);
  g_mkdir_with_parents((root + "/.local/share/applications").c_str(), 0700);
  std::ofstream(root + "/.local/share/applications/shell-gtk-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nNoDisplay=true\nExec=" << browser
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  // The desktop entry only offers the script as a handler; this file makes it the default for both
  // web schemes.
  std::ofstream(root + "/.config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=shell-gtk-browser.desktop\n"
         "x-scheme-handler/https=shell-gtk-browser.desktop\n";
  return log;
}

Menu zoom_menu() {
  Menu menu;
  menu.append(Submenu{
      "Exibir",
      true,
      {{TextItem{"in", "Aumentar", true, std::nullopt, StandardAction::None, Gesture::ZoomIn}},
       {TextItem{"out", "Diminuir", true, std::nullopt, StandardAction::None, Gesture::ZoomOut}}}});
  return menu;
}

// Needs the site and third pointers of shell() already set, as it takes the resting window's page
// and origins from them. An error from the menu or the window is returned before any case is
// queued.
Status setup(const AppHandle& app) {
  Shell& s = shell();
  s.app = app;
  if (auto set = app.set_menu(zoom_menu()); !set)
    return set;
  app.on_menu_event([](const AppHandle&, std::string_view id, std::string_view window) {
    // Entries run together, each ending in a space: item "in" chosen in window "main" adds
    // "in@main ".
    shell().menu_events += std::string(id) + "@" + std::string(window) + " ";
  });
  DownloadHandlers downloads;
  downloads.allow = [](const DownloadSource& source) {
    shell().downloads_asked.push_back(source);
    // The request is recorded before the decision, so a refused download shows up too. With no
    // allow_download set, as after SetUp, the answer is no.
    return shell().allow_download && shell().allow_download(source);
  };
  downloads.finished = [](const std::vector<std::string>& paths) {
    shell().downloads_finished.push_back(paths);
  };
  downloads.failed = [](const std::string& name, const std::string& reason) {
    shell().downloads_failed.emplace_back(name, reason);
  };
  app.on_downloads(std::move(downloads));

  s.site->page("/rest", "<!doctype html><title>rest</title>");
  WindowOptions rest;
  // resting_window() looks up this label, which keeps the window out of windows() and so out of
  // TearDown's closing loop.
  rest.label = "rest";
  rest.url = s.site->url("/rest");
  rest.title = "rest";
  rest.width = 200;
  rest.height = 100;
  rest.own_origins = {s.site->origin(), s.third->origin(), s.site_by_name};
  rest.on_navigation = [](const std::string&) { return NavigationDecision::Cancel; };
  if (auto window = app.create_window(std::move(rest)); !window)
    return window.error();
  // The cases run once the loop runs, each in its turn; the program ends with their verdict.
  g_idle_add(
      +[](gpointer) noexcept -> gboolean {
        // Runs inside this one callback; wait_until iterates the same main context from within it,
        // so pages, servers and windows go on working during a case.
        int failed = RUN_ALL_TESTS();
        shell().app.exit(failed);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return {};
}

} // namespace
} // namespace corvane::shell::testing

int main(int argc, char** argv) {
  using namespace corvane::shell;
  using namespace corvane::shell::testing;
  ::testing::InitGoogleTest(&argc, argv);
  Shell& s = shell();
  s.opener_log = private_home();
  static Server site;
  static Server other;
  static Server third;
  s.site = &site;
  s.other = &other;
  s.third = &third;
  s.site_by_name = "http://localhost:" + std::to_string(site.port());

  Config config;
  config.product_name = "Corvane";
  config.version = "0.0.0";
  config.identifier = "br.com.corvane.desktop.shelltest";
  config.frontend_location = site.origin() + "/";

  Builder builder;
  builder.facility<Opener>();
  builder.facility<Dialogs>();
  // The listed commands, for the main window's own pages, each answered by the case's handler.
  for (const auto& c : kCommands) {
    // The name is recorded first, so a case sees the call whatever its handler does; with no
    // handler the page gets null.
    builder.command({c, Grant{"main", true, {}}, [](Invocation& inv) {
                       shell().invoked.push_back(inv.command());
                       if (shell().commands)
                         shell().commands(inv);
                       else
                         inv.responder().resolve(nullptr);
                     }});
  }
  builder.setup(setup);
  static char name[] = "shell_gtk_test";
  static char* args[] = {name, nullptr};
  auto app = builder.build(std::move(config), 1, args);
  if (!app) {
    std::fprintf(stderr, "the application was not built: %s\n", app.error().message.c_str());
    return 1;
  }
  run(*app, [](const AppHandle&, const AppEvent&) {});
}
