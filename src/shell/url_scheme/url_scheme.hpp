#pragma once
// The URL-scheme facility: finds a link of a configured scheme on a command line, keeps the
// most recent one as the current links, tells subscribers about each new one, and registers
// the schemes with the desktop. Settings: {"desktop": {"schemes": ["corvane"]}}.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"

namespace corvane::shell {

// The link on a command line: exactly the program path and one argument that parses as an
// absolute URL of one of `schemes`. Returns the URL's serialisation.
std::optional<std::string> find_link(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& schemes);

class UrlScheme : public Facility {
public:
  using LinkListener = std::function<void(const nlohmann::json& links)>;

  static constexpr std::string_view kName = "url-scheme";
  std::string_view name() const noexcept override { return kName; }
  Status init(const AppHandle& app) override;

  // Link detection on a command line (this process's at start, a hand-over's later). Any thread.
  void detect(const std::vector<std::string>& argv);
  // The links of the most recent command line that had one; absent before the first. Links that
  // arrive while nobody listens reach no code, so until the first subscription each one is
  // added to the record in arrival order instead of replacing it.
  std::optional<std::vector<std::string>> current_links();
  // Subscribes to the new-link notification, which brings a JSON array of URL strings and may
  // come on any thread.
  void on_new_links(LinkListener listener);
  // Subscribes and reads the current links in one step, so that a link arriving meanwhile is
  // either in the answer or notified, never both and never neither.
  std::optional<std::vector<std::string>> subscribe_and_read(LinkListener listener);
  // Registers every configured scheme with the desktop, in order; the first error ends it.
  // Before them, a run from an AppImage keeps the program's own launcher entry and icons current,
  // unless an installed package provides that entry; its failure does not stop the schemes.
  // Blocks while the desktop tools run.
  Status register_all();

private:
  struct State {
    bool initialised = false;
    std::optional<std::vector<std::string>> schemes; // absent: no scheme configuration
    std::string executable;
    std::string launch_path;
    std::string product_name;
    std::string app_id;
    std::string description;
    std::vector<std::string> categories;
    bool from_appimage = false;
    std::optional<std::vector<std::string>> current;
    // Hand-overs that arrived before this facility was initialised.
    std::vector<std::vector<std::string>> early;
    std::vector<LinkListener> listeners;
  };
  // Writes the launcher entry and icons; whether the entry changed.
  static Result<bool> register_app(const State& s);
  void match(const std::vector<std::string>& argv, const std::vector<std::string>& schemes);
  Mutex<State> state_;
};

} // namespace corvane::shell
