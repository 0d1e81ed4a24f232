#pragma once
// The process's command line as the kernel holds it, so entry points need no arguments.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::app {

inline std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size())
    args.push_back(all.substr(start));
  return args;
}

} // namespace corvane::app
