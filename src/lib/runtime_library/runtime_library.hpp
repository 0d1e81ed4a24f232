#pragma once
// C libraries that the program opens when it first needs them instead of when it starts:
// what only an update needs (checking signatures) then costs a start nothing. Functions are
// looked up with the types of the library's own header, so every call is still checked.
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace corvane {

// The folders the dynamic loader searches when `handle` (a dlopen handle) opens a library by name:
// LD_LIBRARY_PATH, its run path and the system folders, in that order.
std::vector<std::string> loader_search_path(void* handle);

class RuntimeLibrary {
public:
  // `soname`: the file name the dynamic loader looks for ("libsodium.so.23").
  explicit RuntimeLibrary(const char* soname) : soname_(soname) {}
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  // Opens the library on the first call, from any thread; the loader's own words when it
  // cannot. It stays open for the life of the process.
  Status open();
  const char* soname() const noexcept { return soname_; }

  // Looks `name` up into `out`, opening the library if needed.
  template <class F> Status resolve(const char* name, F*& out) {
    auto found = symbol(name);
    if (!found)
      return std::move(found).error();
    out = reinterpret_cast<F*>(*found); // NOLINT(dlsym hands out functions as data pointers)
    return {};
  }

private:
  Result<void*> symbol(const char* name);

  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

} // namespace corvane
