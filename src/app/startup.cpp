#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/compiled_config.hpp"
#include "bridge/bridge.hpp"
#include "links/links.hpp"
#include "main_window/downloads.hpp"
#include "main_window/main_window.hpp"
#include "menu/app_menu.hpp"
#include "menu/zoom.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "shell/launcher_badge/launcher_badge.hpp"
#include "shell/notifications/notifications.hpp"
#include "shell/opener/opener.hpp"
#include "shell/single_instance/single_instance.hpp"
#include "shell/start_failure/start_failure.hpp"
#include "shell/updater_facility/updater_facility.hpp"
#include "shell/url_scheme/url_scheme.hpp"
#include "updates/commands.hpp"
#include "updates/record.hpp"
#include "updates/updates.hpp"

namespace corvane::app {

namespace {

// The configuration is built on a thread of its own with a generous stack, as the JSON and URL
// work it does is deep in places.
Result<shell::Config> construct_config() {
  struct Job {
    std::optional<Result<shell::Config>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) noexcept -> void* {
        static_cast<Job*>(p)->result.emplace(make_config());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

Status setup_hook(const shell::AppHandle& app) {
  updates::init_record(app);
  if (auto s = menu::build_app_menu(app); !s)
    return s;
  main_window::install_downloads(app);
  bridge::install_script(app);
  if (auto w = main_window::create_main_window(app); !w)
    return w.error();
  links::startup_wiring(app);
  updates::spawn_update_task(app, update_check_interval());
  return {};
}

void event_handler(const shell::AppHandle& app, const shell::AppEvent& event) {
  if (event.kind == shell::AppEvent::Kind::Exit)
    updates::exit_handler(app);
}

} // namespace

void run() {
  auto args = command_line();
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  shell::Builder builder;
  // The single-instance facility comes first, so a second launch hands over and ends before
  // anything else of it exists.
  builder.facility<shell::SingleInstance>(links::on_second_launch)
      .facility<shell::UrlScheme>()
      .facility<shell::Opener>()
      .facility<shell::Notifications>()
      .facility<shell::LauncherBadge>()
      .facility<shell::Dialogs>()
      .facility<shell::UpdaterFacility>();
  builder.state<updates::Updates>()
      .state<menu::Zoom>()
      .state<updates::RestartItem>()
      .state<main_window::PageScript>();
  builder.commands(bridge::page_commands())
      .commands(updates::page_commands())
      .setup(setup_hook)
      // The main window's page starts loading as soon as the toolkit has started; the setup
      // hook then shows that window when it creates the main window.
      .first_window([](const shell::AppHandle& app) -> std::optional<shell::WindowOptions> {
        bridge::install_script(app);
        auto options = main_window::main_window_options(app);
        if (!options)
          return std::nullopt;
        return std::move(options).value();
      });

  auto config = construct_config();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message.c_str());
    std::fflush(stderr);
    _exit(101);
  }
  const std::string app_id = config->identifier;
  auto app = builder.build(std::move(config).value(), static_cast<int>(args.size()), argv.data());
  if (!app) {
    shell::report_start_failure("falha ao iniciar o Corvane: " + app.error().message, app_id);
    _exit(101);
  }
  shell::run(*app, event_handler);
}

} // namespace corvane::app

// The entry the launcher finds in the core library.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void corvane_desktop_main() {
  corvane::app::run();
}
