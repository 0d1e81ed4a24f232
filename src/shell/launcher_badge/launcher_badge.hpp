#pragma once
// The badge of the program's launcher entry on the desktop's docks: pages of the main window set
// it through the Badging API (`navigator.setAppBadge`, `navigator.clearAppBadge`), and each
// change goes out as the launcher-entry signal that docks read for that desktop entry.
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace corvane::shell {

// What the dock shows: nothing, a mark without a number, or a number.
struct Badge {
  enum class Kind { None, Flag, Count };
  Kind kind = Kind::None;
  std::uint64_t count = 0;
  bool operator==(const Badge&) const = default;
};

// The page command's arguments: `count` is null for a mark or a whole number from 0 to 2^53 - 1,
// where 0 clears. Anything else is the shell's argument error.
Result<Badge> badge_from_args(const nlohmann::json& args, std::string_view command);

// The properties of the launcher-entry signal (a{sv}) for a badge, floating.
GVariant* launcher_properties(const Badge& badge);

// "/com/canonical/unity/launcherentry/" and the application id as a path element, where every
// character other than a letter or digit is "_".
std::string launcher_object_path(std::string_view app_id);

class Invocation;

class LauncherBadge : public Facility {
public:
  // The page command that the Badging API calls; the program grants it to its pages.
  static constexpr std::string_view kPageCommand = "set_app_badge";

  LauncherBadge();
  ~LauncherBadge() override;

  static constexpr std::string_view kName = "launcher-badge";
  std::string_view name() const noexcept override { return kName; }
  Status init(const AppHandle& app) override;
  // A badge still shown is cleared: nobody is left to update it.
  void shutdown() noexcept override;
  // The Badging API, for the origins that may call the page command in that window.
  std::string page_script(const AppHandle& app, std::string_view window_label) const override;

  // The page command's handler.
  void call(Invocation& invocation);
  // Shows `badge` on the dock. Main thread.
  void set(const Badge& badge);

private:
  struct Bus;
  std::shared_ptr<Bus> bus_; // main thread only
};

} // namespace corvane::shell
