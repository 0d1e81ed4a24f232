// The shell in-process: each case builds the application in a child process (the event loop
// ends the process), opens a window on a page of a loopback server and checks from inside
// what a page or a person would see.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/config.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "shell/gobj.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace corvane::shell {
namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kTimedOut = 3;

// Serves `page` at "/" of a loopback port on the main context; the server lives as long as
// the process.
std::string serve(std::string page) {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  static std::string body;
  body = std::move(page);
  soup_server_add_handler(
      server, "/",
      +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) noexcept {
        const auto* text = static_cast<const std::string*>(data);
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                         text->data(), text->size());
      },
      &body, nullptr);
  gerror_ptr error;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()))
    return {};
  GSList* uris = soup_server_get_uris(server);
  gchar_ptr text(g_uri_to_string(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string origin = text.get();
  while (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  return origin;
}

// A private home, so the web engine's data stays out of the user's.
void private_home() {
  gchar_ptr home(g_dir_make_tmp("shell-gtk-XXXXXX", nullptr));
  ASSERT_TRUE(home);
  for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    g_setenv(v, home.get(), TRUE);
}

struct Scenario {
  std::string page;
  std::vector<std::string> commands;
  CommandHandler handler;
  std::function<void(const AppHandle&, Window&)> on_window;
  std::function<void(Builder&)> facilities;
  std::optional<Menu> menu; // set before the window is made
};

// Runs the scenario and ends the process with the code the scenario gives app.exit().
[[noreturn]] void run_scenario(Scenario s) {
  private_home();
  std::string origin = serve(s.page);
  if (origin.empty())
    std::_Exit(kFailed);
  Config config;
  config.product_name = "Corvane";
  config.version = "0.0.0";
  config.identifier = "br.com.corvane.desktop.shelltest";
  config.frontend_location = origin + "/";

  Builder builder;
  if (s.facilities)
    s.facilities(builder);
  // The listed commands, for the main window's own pages, all answered by the one handler.
  for (const auto& c : s.commands)
    builder.command({c, Grant{"main", true, {}}, s.handler});
  builder.setup([origin, on_window = s.on_window,
                 menu = std::move(s.menu)](const AppHandle& app) mutable -> Status {
    // A deadline, so a case that never settles fails instead of hanging. One scenario runs per
    // process, so its handles may live in static storage.
    static AppHandle deadline;
    deadline = app;
    g_timeout_add_seconds(
        120,
        +[](gpointer) noexcept -> gboolean {
          deadline.exit(kTimedOut);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    if (menu) {
      if (auto set = app.set_menu(std::move(*menu)); !set)
        return set;
    }
    WindowOptions options;
    options.label = "main";
    options.url = origin + "/";
    options.title = "Corvane";
    options.own_origins = {origin};
    options.on_navigation = [](const std::string&) { return NavigationDecision::Allow; };
    auto window = app.create_window(std::move(options));
    if (!window)
      return window.error();
    if (on_window)
      on_window(app, **window);
    return {};
  });
  static char name[] = "shell_gtk_test";
  static char* argv[] = {name, nullptr};
  auto app = builder.build(std::move(config), 1, argv);
  if (!app)
    std::_Exit(kFailed);
  run(*app, [](const AppHandle&, const AppEvent&) {});
}

// A page that calls `command` once and hands what its promise received to "report".
std::string page_calling(const std::string& command) {
  return R"(<!doctype html><script>
    const ipc = () => window.__corvaneIpc;
    (async () => {
      while (!ipc()) await new Promise(r => setTimeout(r, 20));
      let got;
      try { got = {value: await ipc().invoke(')" +
         command + R"(', {})}; }
      catch (e) { got = {error: String(e)}; }
      ipc().invoke('report', got);
    })();
  </script>)";
}

class ShellGtk : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The page calls a command whose answer holds bytes that are not UTF-8 (a file name, say), then
// reports what its promise received. The answer must arrive, with one U+FFFD for the bad byte.
TEST_F(ShellGtk, AnAnswerThatIsNotUtf8ReachesThePageRepaired) {
  Scenario s;
  s.page = page_calling("odd_text");
  s.commands = {"odd_text", "report"};
  s.handler = [](Invocation& inv) {
    if (inv.command() == "odd_text") {
      inv.responder().resolve(nlohmann::json(std::string("relat\xF3rio.pdf")));
      return true;
    }
    if (inv.command() == "report") {
      const auto& v = inv.args();
      bool ok = v.contains("value") && v["value"] == "relat\xEF\xBF\xBDrio.pdf";
      inv.responder().resolve(nullptr);
      inv.app().exit(ok ? kPassed : kFailed);
      return true;
    }
    return false;
  };
  EXPECT_EXIT(run_scenario(std::move(s)), ::testing::ExitedWithCode(kPassed), "");
}

// A command the permissions do not list is refused with the shell's own text, and the page's
// promise settles.
TEST_F(ShellGtk, ACommandOutsideThePermissionsIsRefused) {
  Scenario s;
  s.page = page_calling("secret");
  s.commands = {"report"};
  s.handler = [](Invocation& inv) {
    if (inv.command() == "secret") {
      inv.app().exit(kFailed);
      return true;
    }
    const auto& v = inv.args();
    bool ok = v.contains("error") && v["error"].get<std::string>().find(
                                         "Command secret not allowed by ACL") != std::string::npos;
    inv.responder().resolve(nullptr);
    inv.app().exit(ok ? kPassed : kFailed);
    return true;
  };
  EXPECT_EXIT(run_scenario(std::move(s)), ::testing::ExitedWithCode(kPassed), "");
}

// A message belongs to the main window: transient for it and modal, with the text asked for.
TEST_F(ShellGtk, AMessageDialogBelongsToTheMainWindow) {
  Scenario s;
  s.page = "<!doctype html><p>main</p>";
  s.facilities = [](Builder& b) { b.facility<Dialogs>(); };
  s.on_window = [](const AppHandle& app, Window& window) {
    app.facility<Dialogs>().message("Corvane", "Não foi possível entrar", MessageKind::Error);
    struct Check {
      AppHandle app;
      GtkWindow* main;
    };
    static Check check;
    check = {app, window.gtk_window()};
    g_timeout_add(
        50,
        +[](gpointer data) noexcept -> gboolean {
          auto* c = static_cast<Check*>(data);
          GList* toplevels = gtk_window_list_toplevels();
          GtkMessageDialog* found = nullptr;
          for (GList* l = toplevels; l; l = l->next) {
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
              found = GTK_MESSAGE_DIALOG(l->data);
          }
          g_list_free(toplevels);
          if (!found)
            return G_SOURCE_CONTINUE;
          gchar* text = nullptr;
          GtkMessageType type{};
          g_object_get(found, "text", &text, "message-type", &type, nullptr);
          gchar_ptr owned(text);
          bool ok = gtk_window_get_transient_for(GTK_WINDOW(found)) == c->main &&
                    gtk_window_get_modal(GTK_WINDOW(found)) &&
                    g_strcmp0(text, "Não foi possível entrar") == 0 && type == GTK_MESSAGE_ERROR &&
                    g_strcmp0(gtk_window_get_title(GTK_WINDOW(found)), "Corvane") == 0;
          c->app.exit(ok ? kPassed : kFailed);
          return G_SOURCE_REMOVE;
        },
        &check);
  };
  EXPECT_EXIT(run_scenario(std::move(s)), ::testing::ExitedWithCode(kPassed), "");
}

// A touchpad pinch zooms through the menu's entries for the gesture, a step for each tenth of
// spread or pinch, in the window where it happens.
TEST_F(ShellGtk, APinchStepsThroughTheMenusZoomEntries) {
  Scenario s;
  s.page = "<!doctype html><p>main</p>";
  Menu menu;
  menu.append(Submenu{
      "Exibir",
      true,
      {{TextItem{"in", "Aumentar", true, std::nullopt, StandardAction::None, Gesture::ZoomIn}},
       {TextItem{"out", "Diminuir", true, std::nullopt, StandardAction::None, Gesture::ZoomOut}}}});
  s.menu = std::move(menu);
  s.on_window = [](const AppHandle& app, Window& window) {
    static std::string seen;
    app.on_menu_event([](const AppHandle&, std::string_view id, std::string_view label) {
      seen += std::string(id) + "@" + std::string(label) + " ";
    });
    static AppHandle handle;
    static WebKitWebView* view;
    handle = app;
    view = window.web_view();
    // Once the window is on screen, a pinch that spreads to 1.25 and comes back to 0.8.
    g_timeout_add(
        200,
        +[](gpointer) noexcept -> gboolean {
          GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
          if (!target || !gtk_widget_get_mapped(GTK_WIDGET(view)))
            return G_SOURCE_CONTINUE;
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
          // Spread to 1.25: two steps in (1.1, 1.21); back to 0.8: from 1.21, steps out at
          // 1.1, 1.0, 0.909..., 0.826...
          bool ok = seen == "in@main in@main out@main out@main out@main out@main ";
          if (!ok)
            g_printerr("menu events: %s\n", seen.c_str());
          handle.exit(ok ? kPassed : kFailed);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  };
  EXPECT_EXIT(run_scenario(std::move(s)), ::testing::ExitedWithCode(kPassed), "");
}

} // namespace
} // namespace corvane::shell
