#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/main_window.hpp"
// While the modules land one at a time, each is wired in when its header exists.
#if __has_include("bridge/bridge.hpp")
#include "bridge/bridge.hpp"
#define HAVE_BRIDGE 1
#endif
#if __has_include("links/links.hpp")
#include "links/links.hpp"
#define HAVE_LINKS 1
#endif
#if __has_include("menu/menu.hpp") && __has_include("menu/state.hpp")
#include "menu/menu.hpp"
#include "menu/state.hpp"
#define HAVE_MENU 1
#endif
#if __has_include("shell/dialogs/dialogs.hpp")
#include "shell/dialogs/dialogs.hpp"
#define HAVE_DIALOGS 1
#endif
#if __has_include("shell/notifications/notifications.hpp")
#include "shell/notifications/notifications.hpp"
#define HAVE_NOTIFICATIONS 1
#endif
#if __has_include("shell/opener/opener.hpp")
#include "shell/opener/opener.hpp"
#define HAVE_OPENER 1
#endif
#if __has_include("shell/single_instance/single_instance.hpp")
#include "shell/single_instance/single_instance.hpp"
#define HAVE_SINGLE_INSTANCE 1
#endif
#if __has_include("shell/updater/updater.hpp")
#include "shell/updater/updater.hpp"
#define HAVE_UPDATER 1
#endif
#if __has_include("shell/url_scheme/url_scheme.hpp")
#include "shell/url_scheme/url_scheme.hpp"
#define HAVE_URL_SCHEME 1
#endif
#if __has_include("updates/state.hpp") && __has_include("updates/updates.hpp")
#include "updates/state.hpp"
#include "updates/updates.hpp"
#define HAVE_UPDATES 1
#endif

namespace corvane::app {

namespace {

// The command line as the kernel holds it, so the entry routine needs no arguments.
std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size()) args.push_back(all.substr(start));
  return args;
}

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
#ifdef HAVE_UPDATES
  updates::init_record(app);
#endif
#ifdef HAVE_MENU
  if (auto s = menu::install(app); !s) return s;
#endif
  if (auto w = create_main_window(app); !w) return w.error();
#ifdef HAVE_LINKS
  links::startup_wiring(app);
#endif
#ifdef HAVE_UPDATES
  updates::spawn_update_task(app);
#endif
  return {};
}

void event_handler(const shell::AppHandle& app, const shell::AppEvent& event) {
#ifdef HAVE_UPDATES
  if (event.kind == shell::AppEvent::Kind::Exit) updates::exit_handler(app);
#else
  (void)app;
  (void)event;
#endif
}

}  // namespace

void run() {
  auto args = command_line();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  shell::Builder builder;
#if defined(HAVE_SINGLE_INSTANCE) && defined(HAVE_LINKS)
  builder.facility<shell::SingleInstance>(links::on_second_launch);
#endif
#ifdef HAVE_URL_SCHEME
  builder.facility<shell::UrlScheme>();
#endif
#ifdef HAVE_OPENER
  builder.facility<shell::Opener>();
#endif
#ifdef HAVE_NOTIFICATIONS
  builder.facility<shell::Notifications>();
#endif
#ifdef HAVE_DIALOGS
  builder.facility<shell::Dialogs>();
#endif
#ifdef HAVE_UPDATER
  builder.facility<shell::Updater>();
#endif
#ifdef HAVE_UPDATES
  builder.state<updates::Updates>();
#endif
#ifdef HAVE_MENU
  builder.state<menu::Zoom>().state<menu::RestartItem>();
#endif
#ifdef HAVE_BRIDGE
  builder.commands(bridge::handle_page_command);
#endif
  builder.setup(setup_hook);

  auto config = construct_config();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message.c_str());
    std::fflush(stderr);
    _exit(101);
  }
  auto app = builder.build(std::move(config).value(), static_cast<int>(args.size()), argv.data());
  if (!app) {
    std::fprintf(stderr, "falha ao iniciar o Corvane: %s\n", app.error().message.c_str());
    std::fflush(stderr);
    _exit(101);
  }
  shell::run(*app, event_handler);
}

}  // namespace corvane::app
