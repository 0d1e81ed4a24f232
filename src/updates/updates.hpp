#pragma once
// The update flow: the periodic update task, the update run (check and download), the install
// step, the exit handler, and the change-and-notify pattern that tells the page of every step.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/updater_facility/updater_facility.hpp"
#include "updates/record.hpp"

namespace corvane::updates {

inline constexpr std::chrono::seconds kFirstDelay{10};
inline constexpr std::uint32_t kPercentCap = 100;
inline constexpr std::string_view kNothingDownloaded = "nenhuma atualização baixada";
inline constexpr std::string_view kUpdateStateEvent = "corvane:update-state";

// The menu entry that restarts into a downloaded update. Empty until the menu is built; the
// update flow enables the entry once a verified package is stored.
struct RestartItem {
  Mutex<std::optional<shell::MenuItemHandle>> item;
};

// The note that hands a record to the page bridge's hook; a page without the bridge leaves it.
shell::PageNote notification(const Record& record);

// received × 100 ÷ max(total, 1), rounded down, at most 100.
std::uint32_t percentage(std::uint64_t received, std::uint64_t total);

// Delivers one changed record.
using Notify = std::function<void(const Record&)>;

// Change and notify: changes the record under its lock, copies it, releases the lock, then
// notifies with the copy, which it returns.
Record change(Updates& updates, const Notify& notify, const std::function<void(Record&)>& edit);

// Everything one update run uses besides the record, so the run can also be driven without a
// window.
struct RunEnvironment {
  Updates& updates;
  const shell::UpdaterSettings& settings;
  std::string running_version;
  Notify notify;
  // Runs after the package is stored as the pending update, before "downloaded" is announced.
  std::function<void()> on_stored;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// One check and, when a newer release exists, its download. Blocks on the network; every
// failure ends in the record. Returns the copy made at the last change.
Record run_update(const RunEnvironment& env);

// Takes the pending update out (the slot stays empty whatever follows) and installs it.
Status install_pending(Updates& updates, const shell::UpdaterSettings& settings,
                       std::string_view running_version);

// ---- The running application ----------------------------------------------------------------

// Setup step 1: the program's version and "idle".
void init_record(const shell::AppHandle& app);

// The two channels: the bridge's hook in the main window's page (posted to the main thread) and
// the application event.
void notify(const shell::AppHandle& app, const Record& record);
Record change(const shell::AppHandle& app, const std::function<void(Record&)>& edit);

// One update run of the running application. Blocks; call it from a blocking-work thread.
Record update_run(const shell::AppHandle& app);

// First run 10 s after the task starts, then one `interval` after each run ends.
void spawn_update_task(const shell::AppHandle& app, std::chrono::seconds interval);

// Installs the pending update and restarts into it; returns only with a failure. Main thread.
Status install_step(const shell::AppHandle& app);

// On the final exit event: installs a pending update on the way out, reporting nothing.
void exit_handler(const shell::AppHandle& app);

} // namespace corvane::updates
