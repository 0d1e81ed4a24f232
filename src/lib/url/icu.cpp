#include "url/icu.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/handle.hpp"
#include "runtime_library/runtime_library.hpp"

namespace corvane::url::detail {
namespace {

constexpr std::string_view kStem = "libicuuc.so.";

struct Candidate {
  int major;
  std::string file;
};

// The ICU that an engine library or the program itself brought into the process.
std::optional<Candidate> loaded_icu() {
  std::optional<Candidate> found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) noexcept -> int {
        const int major = info->dlpi_name ? icu_major_version(info->dlpi_name) : 0;
        if (major == 0)
          return 0;
        auto* out = static_cast<std::optional<Candidate>*>(data);
        try {
          *out = Candidate{major, info->dlpi_name};
        } catch (...) {
          return 0;
        }
        return 1;
      },
      &found);
  return found;
}

void close_dir(DIR* dir) {
  closedir(dir);
}

// Every ICU on the search path, newest first; of one version, the copy the loader would take.
std::vector<Candidate> installed_icus() {
  std::vector<Candidate> found;
  for (const std::string& dir : loader_search_path(dlopen(nullptr, RTLD_LAZY))) {
    unique_handle<DIR, close_dir> listing(opendir(dir.c_str()));
    if (!listing)
      continue;
    while (const dirent* entry = readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      const int major = icu_major_version(name);
      // "libicuuc.so.72" is the name the loader knows; "libicuuc.so.72.1" is the same file.
      if (major == 0 || name.size() != kStem.size() + std::to_string(major).size())
        continue;
      if (std::none_of(found.begin(), found.end(),
                       [&](const Candidate& c) { return c.major == major; })) {
        std::string file = dir;
        file += '/';
        file += name;
        found.push_back({major, std::move(file)});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& a, const Candidate& b) { return a.major > b.major; });
  return found;
}

// Opens a candidate and learns how its functions are named; a library without the functions
// this program calls is no ICU it can use.
std::optional<Icu> open_icu(const Candidate& candidate) {
  void* library = dlopen(candidate.file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr)
    return std::nullopt;
  std::string versioned = "_";
  versioned += std::to_string(candidate.major);
  for (std::string suffix : {versioned, std::string()}) {
    std::string name = "uidna_openUTS46";
    name += suffix;
    if (dlsym(library, name.c_str()) != nullptr)
      return Icu(library, candidate.major, std::move(suffix), candidate.file);
  }
  dlclose(library);
  return std::nullopt;
}

std::optional<Icu> find_icu() {
  if (auto loaded = loaded_icu()) {
    if (auto icu = open_icu(*loaded))
      return icu;
  }
  for (const Candidate& candidate : installed_icus()) {
    if (auto icu = open_icu(candidate))
      return icu;
  }
  return std::nullopt;
}

} // namespace

int icu_major_version(std::string_view file) noexcept {
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  if (file.substr(0, kStem.size()) != kStem)
    return 0;
  file.remove_prefix(kStem.size());
  int major = 0;
  size_t i = 0;
  for (; i < file.size() && file[i] >= '0' && file[i] <= '9' && i < 6; ++i)
    major = major * 10 + (file[i] - '0');
  if (i == 0 || (i < file.size() && file[i] != '.'))
    return 0;
  return major;
}

// The library stays loaded for the life of the process: its objects outlive any caller.
const Icu* Icu::get() noexcept {
  static const std::optional<Icu> icu = [] {
    try {
      return find_icu();
    } catch (...) {
      return std::optional<Icu>();
    }
  }();
  return icu ? &*icu : nullptr;
}

void* Icu::symbol(std::string_view name) const noexcept {
  try {
    std::string versioned(name);
    versioned += suffix_;
    return dlsym(library_, versioned.c_str());
  } catch (...) {
    return nullptr;
  }
}

} // namespace corvane::url::detail
