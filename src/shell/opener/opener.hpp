#pragma once
// Opens web addresses with the desktop's default handler and shows files in the file manager.
// Both are requests the user merely asks for: they run in the background and report nothing.
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "shell/app.hpp"

namespace corvane::shell {

class Opener : public Facility {
public:
  static constexpr std::string_view kName = "opener";
  std::string_view name() const noexcept override { return kName; }
  Status init(const AppHandle& app) override;
  void shutdown() noexcept override;

  // Hands `url` to the default handler for its scheme, with no shell in between. Any thread.
  void open_url(std::string_view url);
  // Resolves `path` to its canonical absolute form and asks the file manager to show it in its
  // folder; a path that does not exist shows nothing. Any thread.
  void reveal(std::string_view path);

private:
  // Set while the application runs; read from any thread, so behind a lock.
  Mutex<AppHandle> app_;
};

// The file: URI of a canonical absolute path, as file managers expect it.
std::string file_uri(const std::string& canonical_path);

} // namespace corvane::shell
