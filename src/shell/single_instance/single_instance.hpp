#pragma once
// The single-instance facility. The first process owns the well-known name
// IDENTIFIER.SingleInstance on the session bus and serves org.SingleInstance.DBus there; a later
// process finds the name taken, hands its command line and working directory over with
// ExecuteCallback, and ends with status 0 before anything else of it starts.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"
#include "shell/single_instance/handover.hpp"

namespace corvane::shell {

class SingleInstance : public Facility {
public:
  // Called on the bus thread for each hand-over, after the URL-scheme facility has looked at
  // the command line and before the sender gets its reply.
  using SecondLaunch =
      std::function<void(const AppHandle& app, std::vector<std::string> argv, std::string cwd)>;

  explicit SingleInstance(SecondLaunch on_second_launch);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  static constexpr std::string_view kName = "single-instance";
  std::string_view name() const noexcept override { return kName; }
  // A second launch hands over and ends before it opens a display or starts a page.
  bool precedes_windows() const noexcept override { return true; }
  Status init(const AppHandle& app) override;
  // Gives the name back and waits until the bus confirms it, so that a restarted process owns
  // it at once.
  void shutdown() noexcept override;

  struct Server;

private:
  SecondLaunch on_second_launch_;
  std::unique_ptr<Server> server_;
};

} // namespace corvane::shell
