#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/channel.hpp"

using corvane::shell::split_channel_message;

TEST(ChannelMessage, SplitsAtTheFirstTwoLineBreaksOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string message;
    std::string origin, args, command;
  };
  const Case cases[] = {
      {"http://localhost:5173\n{}\nupdate_state", "http://localhost:5173", "{}", "update_state"},
      {"null\n{\"url\":\"a\\nb\"}\nopen_external", "null", R"({"url":"a\nb"})", "open_external"},
      // The command is the page's text: line breaks and NUL stay part of it.
      {"o\n{}\nsave\nfile\n", "o", "{}", "save\nfile\n"},
      {"o\n{}\nupdate_state\0x"s, "o", "{}", "update_state\0x"s},
      {"o\n{}\n", "o", "{}", ""},
      {"\n\n", "", "", ""},
  };
  for (const auto& c : cases) {
    auto call = split_channel_message(c.message);
    ASSERT_TRUE(call) << c.message;
    EXPECT_EQ(call->origin, c.origin) << c.message;
    EXPECT_EQ(call->args, c.args) << c.message;
    EXPECT_EQ(call->command, c.command) << c.message;
  }
  for (const char* malformed : {"", "http://localhost:5173", "http://localhost:5173\n{}"}) {
    EXPECT_FALSE(split_channel_message(malformed)) << malformed;
  }
}
