// release-server: serves a directory over HTTPS with a fresh test CA, for end-to-end tests.
// Prints the port on the first line and the CA certificate's path on the second, then runs
// until SIGINT or SIGTERM. `--status PATH=CODE` answers PATH with CODE and no body (for
// example a 204 manifest answer); it may be repeated.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "release_server.hpp"

namespace {

int usage() {
  std::cerr
      << "usage: release-server --root DIR [--tls-dir DIR] [--port N] [--length normal|omit|zero]"
         " [--status PATH=CODE]...\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  corvane::testing::ReleaseServer::Options options;
  std::vector<std::pair<std::string, int>> statuses;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc)
      return usage();
    std::string_view value = argv[++i];
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--tls-dir") {
      options.tls_dir = value;
    } else if (arg == "--port") {
      options.port = static_cast<uint16_t>(std::stoi(std::string(value)));
    } else if (arg == "--status") {
      size_t eq = value.find('=');
      if (eq == std::string_view::npos || value.empty() || value[0] != '/')
        return usage();
      statuses.emplace_back(std::string(value.substr(0, eq)),
                            std::atoi(std::string(value.substr(eq + 1)).c_str()));
    } else if (arg == "--length") {
      if (value == "normal")
        options.length = corvane::testing::LengthMode::Normal;
      else if (value == "omit")
        options.length = corvane::testing::LengthMode::Omit;
      else if (value == "zero")
        options.length = corvane::testing::LengthMode::Zero;
      else
        return usage();
    } else {
      return usage();
    }
  }
  if (options.root.empty())
    return usage();

  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto server = corvane::testing::ReleaseServer::start(options);
  if (!server) {
    std::cerr << "release-server: " << server.error().message << "\n";
    return 1;
  }
  for (const auto& [path, code] : statuses) {
    corvane::testing::Route route;
    route.status = code;
    (*server)->set_route(path, route);
  }
  std::cout << (*server)->port() << "\n" << (*server)->ca_file().string() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
