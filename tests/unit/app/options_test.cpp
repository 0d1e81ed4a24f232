/*
 * Feeds parse_options whole argument lists, program name first, and checks the action and the
 * reported option text against one table.
 */
#include <gtest/gtest.h>

#include "app/options.hpp"

using corvane::app::Options;
using corvane::app::parse_options;

TEST(Options, TheFirstOptionDecides) {
  using A = Options::Action;
  struct Case {
    std::vector<std::string> args;
    A action;
    std::string option;
  };
  // The option text is filled only for Unknown and holds the whole argument, so "--help=1" is not
  // cut at the equals sign. A lone "-" is no option, and after "--" even "--help" leaves the
  // action at Run.
  const Case cases[] = {
      {{"corvane"}, A::Run, ""},
      {{"corvane", "corvane://login?code=1"}, A::Run, ""},
      {{"corvane", "--help"}, A::Help, ""},
      {{"corvane", "-h"}, A::Help, ""},
      {{"corvane", "--version"}, A::Version, ""},
      // A link before the option does not hide it.
      {{"corvane", "corvane://login?code=1", "--help"}, A::Help, ""},
      {{"corvane", "--version", "--help"}, A::Version, ""},
      {{"corvane", "--bogus", "--help"}, A::Unknown, "--bogus"},
      {{"corvane", "--help=1"}, A::Unknown, "--help=1"},
      {{"corvane", "-v"}, A::Unknown, "-v"},
      {{"corvane", "-hv"}, A::Unknown, "-hv"},
      {{"corvane", "-"}, A::Run, ""},
      {{"corvane", "--", "--help"}, A::Run, ""},
  };
  for (const auto& c : cases) {
    auto o = parse_options(c.args);
    std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(o.action, c.action) << where;
    EXPECT_EQ(o.option, c.option) << where;
  }
}
