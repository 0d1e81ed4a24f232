#include "updates/updates.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "main_window/main_window.hpp"
#include "semver/semver.hpp"
#include "updater/install.hpp"

namespace corvane::updates {
namespace {

Result<updater::Updater> prepare(const shell::UpdaterSettings& settings,
                                 std::string_view running_version) {
  auto version = semver::Version::parse(running_version);
  if (!version)
    return std::move(version).error();
  return updater::Updater::prepare(settings.config, *version, settings.program_file,
                                   settings.target);
}

void set_error(Record& r, std::string message) {
  r.status = kError;
  r.error = std::move(message);
}

shell::Task update_task(shell::AppHandle app, std::chrono::seconds interval) {
  co_await app.tasks().sleep(kFirstDelay);
  for (;;) {
    auto run = app.tasks().blocking([app] { return update_run(app); });
    co_await run;
    // Counted from the end of the run, so a long download pushes the next check back.
    co_await app.tasks().sleep(interval);
  }
}

} // namespace

shell::PageNote notification(const Record& record) {
  return {std::string(main_window::kUpdateStateHook), to_json_text(record), to_json(record)};
}

std::uint32_t percentage(std::uint64_t received, std::uint64_t total) {
  // Computed in 128 bits so that a count past 1.8e17 bytes cannot wrap into a small percentage.
  __extension__ using wide = unsigned __int128;
  const wide p = wide(received) * 100 / std::max<std::uint64_t>(total, 1);
  return static_cast<std::uint32_t>(std::min<wide>(p, kPercentCap));
}

Record change(Updates& updates, const Notify& notify, const std::function<void(Record&)>& edit) {
  Record copy;
  {
    auto record = updates.record.lock();
    edit(*record);
    copy = *record;
  }
  if (notify)
    notify(copy);
  return copy;
}

Record run_update(const RunEnvironment& env) {
  Updates& updates = env.updates;
  const Notify& notify = env.notify;
  change(updates, notify, [](Record& r) {
    r.status = kChecking;
    r.error.reset();
  });

  auto prepared = prepare(env.settings, env.running_version);
  if (!prepared) {
    return change(updates, notify,
                  [&](Record& r) { set_error(r, std::move(prepared).error().message); });
  }

  auto checked = prepared->check();
  const std::uint64_t checked_at = epoch_millis(env.now());
  if (!checked) {
    return change(updates, notify, [&](Record& r) {
      set_error(r, std::move(checked).error().message);
      r.checked_at = checked_at;
    });
  }
  if (!checked->has_value()) {
    return change(updates, notify, [&](Record& r) {
      r.status = kUpToDate;
      r.latest = r.version;
      r.checked_at = checked_at;
    });
  }

  updater::Release release = std::move(**checked);
  change(updates, notify, [&](Record& r) {
    r.status = kDownloading;
    r.latest = release.version.to_string();
    r.progress = 0;
    r.checked_at = checked_at;
  });

  std::uint64_t received = 0;
  auto bytes = prepared->download(
      release,
      [&](size_t length, std::optional<std::uint64_t> total) {
        received += length;
        if (!total)
          return;
        const std::uint32_t p = percentage(received, *total);
        change(updates, notify, [p](Record& r) { r.progress = p; });
      },
      [] {});
  if (!bytes) {
    return change(updates, notify,
                  [&](Record& r) { set_error(r, std::move(bytes).error().message); });
  }

  {
    auto pending = updates.pending.lock();
    *pending = PendingUpdate{std::move(release), std::move(*bytes)};
  }
  if (env.on_stored)
    env.on_stored();
  return change(updates, notify, [](Record& r) {
    r.status = kDownloaded;
    r.progress = kPercentCap;
  });
}

Status install_pending(Updates& updates, const shell::UpdaterSettings& settings,
                       std::string_view running_version) {
  std::optional<PendingUpdate> taken;
  {
    auto pending = updates.pending.lock();
    taken = std::exchange(*pending, std::nullopt);
  }
  if (!taken)
    return fail(std::string(kNothingDownloaded));
  auto prepared = prepare(settings, running_version);
  if (!prepared)
    return std::move(prepared).error();
  return prepared->install(taken->release, taken->bytes);
}

// ---- The running application ----------------------------------------------------------------

void init_record(const shell::AppHandle& app) {
  auto record = app.state<Updates>().record.lock();
  record->version = app.config().version;
  record->status = kIdle;
}

void notify(const shell::AppHandle& app, const Record& record) {
  // The record is copied here and written out as the note leaves, so that a download thread
  // announcing every piece only copies it.
  app.feed_page(std::string(main_window::kMainLabel), std::string(kUpdateStateEvent),
                [record] { return notification(record); });
}

Record change(const shell::AppHandle& app, const std::function<void(Record&)>& edit) {
  return change(
      app.state<Updates>(), [&app](const Record& r) { notify(app, r); }, edit);
}

Record update_run(const shell::AppHandle& app) {
  RunEnvironment env{
      .updates = app.state<Updates>(),
      .settings = app.facility<shell::UpdaterFacility>().settings(),
      .running_version = app.config().version,
      .notify = [app](const Record& r) { notify(app, r); },
      .on_stored =
          [app] {
            auto item = app.state<RestartItem>().item.lock();
            if (*item) {
              if (auto s = (*item)->set_enabled(true); !s)
                g_debug("enabling the restart item failed: %s", s.error().message.c_str());
            }
          },
  };
  return run_update(env);
}

void spawn_update_task(const shell::AppHandle& app, std::chrono::seconds interval) {
  // Installs that were killed (a crash, a power cut) left their private folders behind; this
  // start removes them, apart from those that a running install still holds.
  app.tasks().spawn_blocking(
      [file = app.facility<shell::UpdaterFacility>().settings().program_file] {
        updater::sweep_leftovers(file);
      });
  app.tasks().spawn(update_task(app, interval));
}

Status install_step(const shell::AppHandle& app) {
  auto s = install_pending(app.state<Updates>(), app.facility<shell::UpdaterFacility>().settings(),
                           app.config().version);
  if (!s)
    return s;
  app.restart();
}

void exit_handler(const shell::AppHandle& app) {
  auto pending = app.state<Updates>().pending.lock();
  if (!*pending)
    return;
  PendingUpdate taken = std::move(**pending);
  pending->reset();
  // The lock stays held across the install, so a download finishing now waits for it instead
  // of storing a package that nobody would install.
  if (auto prepared =
          prepare(app.facility<shell::UpdaterFacility>().settings(), app.config().version)) {
    if (auto s = prepared->install(taken.release, taken.bytes); !s)
      g_debug("installing the update on exit failed: %s", s.error().message.c_str());
  } else {
    g_debug("installing the update on exit failed: %s", prepared.error().message.c_str());
  }
}

} // namespace corvane::updates
