#include "updates/commands.hpp"

#include "main_window/page_grant.hpp"
#include "shell/channel.hpp"
#include "updates/record.hpp"
#include "updates/updates.hpp"

namespace corvane::updates {
namespace {

// The reply comes after the whole run, download included; the run itself waits on a
// blocking-work thread so no worker is held for the length of a download.
shell::Task check_updates(shell::AppHandle app, shell::Responder responder) {
  auto run = app.tasks().blocking([app] { return update_run(app); });
  Record record = co_await run;
  responder.resolve_json_text(to_json_text(record));
}

void update_state(shell::Invocation& invocation) {
  invocation.responder().resolve_json_text(
      to_json_text(invocation.app().state<Updates>().record.snapshot()));
}

void start_check_updates(shell::Invocation& invocation) {
  invocation.app().tasks().spawn(check_updates(invocation.app(), invocation.take_responder()));
}

void install_update(shell::Invocation& invocation) {
  const shell::AppHandle& app = invocation.app();
  auto s = install_pending(app.state<Updates>(), app.facility<shell::UpdaterFacility>().settings(),
                           app.config().version);
  if (s) {
    // The process restarts into the new program; no answer will ever be delivered.
    invocation.responder().abandon();
    app.restart();
  }
  Record record = change(app, [&](Record& r) { r.error = s.error().message; });
  invocation.responder().resolve_json_text(to_json_text(record));
}

} // namespace

std::vector<shell::Command> page_commands() {
  const shell::Grant pages = main_window::main_window_pages();
  return {
      {"update_state", pages, update_state},
      {"check_updates", pages, start_check_updates},
      {"install_update", pages, install_update},
  };
}

} // namespace corvane::updates
