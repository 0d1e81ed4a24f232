#include "shell/single_instance/single_instance.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

// The name and path are what another process of the program (perhaps another version of it)
// calls, so they must never drift.
TEST(SingleInstanceNames, DerivedFromTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* bus_name;
    const char* path;
  };
  const Case cases[] = {
      {"br.com.corvane.desktop", "br.com.corvane.desktop.SingleInstance",
       "/br/com/corvane/desktop/SingleInstance"},
      {"a.b-c", "a.b-c.SingleInstance", "/a/b_c/SingleInstance"},
      {"org.x-y-z.app_1", "org.x-y-z.app_1.SingleInstance", "/org/x_y_z/app_1/SingleInstance"},
  };
  for (const auto& c : cases) {
    auto name = single_instance_bus_name(c.identifier);
    EXPECT_EQ(name, c.bus_name);
    EXPECT_EQ(single_instance_object_path(name), c.path);
  }
}

} // namespace
} // namespace corvane::shell
