// release-server: serves a directory over HTTPS with a fresh test CA, for end-to-end tests.
// Prints the port on the first line and the CA certificate's path on the second, then runs
// until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "release_server.hpp"

namespace {

int usage() {
  std::cerr << "usage: release-server --root DIR [--tls-dir DIR] [--port N] [--length normal|omit|zero]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::testing::ReleaseServer::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string_view value = argv[++i];
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--tls-dir") {
      options.tls_dir = value;
    } else if (arg == "--port") {
      options.port = static_cast<uint16_t>(std::stoi(std::string(value)));
    } else if (arg == "--length") {
      if (value == "normal") options.length = corvane::testing::LengthMode::Normal;
      else if (value == "omit") options.length = corvane::testing::LengthMode::Omit;
      else if (value == "zero") options.length = corvane::testing::LengthMode::Zero;
      else return usage();
    } else {
      return usage();
    }
  }
  if (options.root.empty()) return usage();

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
  std::cout << (*server)->port() << "\n" << (*server)->ca_file().string() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
