#pragma once
// The host's ICU, found when first needed. ICU's file names and the names of its functions carry
// its major version (libicuuc.so.72 with uidna_openUTS46_72), and every distribution ships another
// one, so the program links none of them. It takes the ICU that the process has already loaded
// (the web engine's, so both agree on every host name), else the newest one on the library search
// path, and calls it through its C API, whose functions keep their signatures across versions.
#include <string>
#include <string_view>
#include <utility>

namespace corvane::url::detail {

class Icu {
public:
  // The ICU in use, or nullptr when the host has none. Found once, on first use; thread-safe.
  static const Icu* get() noexcept;

  // A function of the C API by its plain name ("uidna_openUTS46"), or nullptr when this ICU
  // lacks it.
  void* symbol(std::string_view name) const noexcept;
  template <class F> F* function(std::string_view name) const noexcept {
    return reinterpret_cast<F*>(symbol(name));
  }

  int major_version() const noexcept { return major_; }
  const std::string& file() const noexcept { return file_; }

  Icu(void* library, int major, std::string suffix, std::string file) noexcept
      : library_(library), major_(major), suffix_(std::move(suffix)), file_(std::move(file)) {}

private:
  void* library_;
  int major_;
  std::string suffix_; // "_72", or empty for an ICU built without versioned names
  std::string file_;
};

// The major version in the name of ICU's common library ("libicuuc.so.72", "libicuuc.so.76.1",
// with or without a folder), or 0 for any other file name.
int icu_major_version(std::string_view file) noexcept;

} // namespace corvane::url::detail
