#pragma once
// Small file helpers shared by the unit tests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace corvane::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a command line of the test's own making, quietly; the exit status as std::system gives it.
inline int run_quiet(const std::string& command) {
  return std::system((command + " </dev/null >/dev/null 2>&1").c_str());
}

} // namespace corvane::test
