#pragma once
// The program's side of the web process extension (web_process/), which stops main-frame loads
// of other sites before they are sent: where the extension is, the origins of the program's own
// pages (those of every window) that it is told, and the scheme that ends a stopped load.
// Main thread.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "common/result.hpp"

namespace corvane::shell {

class App;

// The folder of the web process extension, or why there is none.
Result<std::string> web_process_extension_folder();

class WebProcessHost {
public:
  explicit WebProcessHost(App& app) : app_(app) {}
  WebProcessHost(const WebProcessHost&) = delete;
  WebProcessHost& operator=(const WebProcessHost&) = delete;

  // Loads the extension from `folder` into every web process of the context.
  void start(WebKitWebContext* context, std::string folder);
  // The web processes learn the window's own origins before its first load reaches them.
  void add_own_origins(const std::vector<std::string>& origins);

private:
  App& app_;
  std::string folder_;
  std::vector<std::string> own_origins_;
};

} // namespace corvane::shell
