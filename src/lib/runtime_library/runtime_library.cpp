#include "runtime_library/runtime_library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>

namespace corvane {

namespace {

// The library that holds this code was itself opened privately (the launcher loads the core
// that way). What it exports for the libraries it opens (the stand-in for a function that an
// older C library lacks) reaches them only once it is in the global scope, behind the C
// library, whose own definitions therefore still win.
void share_own_exports() noexcept {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&share_own_exports), &info) != 0 && info.dli_fname)
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL);
}

} // namespace

std::vector<std::string> loader_search_path(void* handle) {
  std::vector<std::string> dirs;
  Dl_serinfo size{};
  if (!handle || dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) != 0)
    return dirs;
  std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
  info->dls_size = size.dls_size;
  info->dls_cnt = size.dls_cnt;
  if (dlinfo(handle, RTLD_DI_SERINFO, info) != 0)
    return dirs;
  for (unsigned i = 0; i < info->dls_cnt; ++i)
    dirs.emplace_back(*info->dls_serpath[i].dls_name ? info->dls_serpath[i].dls_name : ".");
  return dirs;
}

Status RuntimeLibrary::open() {
  std::call_once(once_, [this] {
    share_own_exports();
    handle_ = dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
    if (!handle_) {
      const char* why = dlerror();
      error_ = why ? why : std::string(soname_) + ": cannot be opened";
    }
  });
  if (!handle_)
    return fail(error_);
  return {};
}

Result<void*> RuntimeLibrary::symbol(const char* name) {
  if (auto s = open(); !s)
    return std::move(s).error();
  dlerror();
  void* found = dlsym(handle_, name);
  if (!found)
    return fail(std::string(soname_) + ": no " + name);
  return found;
}

} // namespace corvane
