#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "shell/app.hpp"

namespace corvane::shell {

class Notifications : public Facility {
public:
  static constexpr std::string_view kName = "notifications";
  std::string_view name() const noexcept override { return kName; }
  Status init(const AppHandle& app) override;
  void shutdown() noexcept override;

  // Shows a notification with exactly this title and body, under the product's name, with
  // the program's desktop entry and icon. It is
  // delivered in the background and its outcome is not reported. Any thread.
  void notify(std::string title, std::string body);
  // The same with one action: activating the notification, or its button `action_label`,
  // runs `on_activate` on the main thread. Any thread.
  void notify(std::string title, std::string body, std::string action_label,
              std::function<void()> on_activate);

  Notifications();
  ~Notifications() override;

private:
  struct Call;
  struct Actions;
  // Main thread only: the bus subscription and the actions of notifications still shown.
  std::shared_ptr<Actions> actions_;
  // Set while the application runs; read from any thread, so behind a lock.
  Mutex<AppHandle> app_;
  std::string app_name_;
  std::string app_id_; // the desktop entry and icon name
};

} // namespace corvane::shell
