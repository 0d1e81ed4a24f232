// The launcher's check for the libraries the core opens at their first use, and the opener the
// core uses for them: both speak with the dynamic loader's words.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "app/runtime_libraries.hpp"
#include "runtime_library/runtime_library.hpp"

namespace {

constexpr const char* kMissing = "libcorvane-missing.so.1";
const std::string kMissingText =
    std::string(kMissing) + ": cannot open shared object file: No such file or directory";

TEST(RuntimeLibraries, PresentOnesPassAndTheFirstMissingOneIsNamedAsTheLoaderWould) {
  void* self = dlopen(nullptr, RTLD_NOW);
  struct Case {
    std::string names;
    std::optional<std::string> missing;
  } cases[] = {
      {"", std::nullopt},
      {"libc.so.6", std::nullopt},
      {"libc.so.6:libm.so.6", std::nullopt},
      {std::string("libc.so.6:") + kMissing, kMissingText},
      {std::string(kMissing) + ":libc.so.6", kMissingText},
  };
  for (const auto& c : cases)
    EXPECT_EQ(corvane::app::missing_runtime_library(self, c.names), c.missing) << c.names;
}

TEST(RuntimeLibrary, OpensOnFirstUseAndReportsWhatIsMissing) {
  corvane::RuntimeLibrary libc("libc.so.6");
  decltype(&getpid) pid = nullptr;
  ASSERT_TRUE(libc.resolve("getpid", pid).ok());
  EXPECT_EQ(pid(), getpid());
  int (*none)() = nullptr;
  auto absent = libc.resolve("corvane_no_such_function", none);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message, "libc.so.6: no corvane_no_such_function");

  corvane::RuntimeLibrary missing(kMissing);
  auto opened = missing.open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, kMissingText);
  // The answer stays the same; the loader is not asked again.
  EXPECT_EQ(missing.resolve("anything", none).error().message, kMissingText);
}

} // namespace
