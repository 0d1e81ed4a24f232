/*
 * Checks that a page message is cut into token, origin, arguments and command at its first three
 * line breaks, with everything after the third kept in the command.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/channel.hpp"

using corvane::shell::split_channel_message;

TEST(ChannelMessage, SplitsAtTheFirstThreeLineBreaksOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string message;
    std::string token, origin, args, command;
  };
  // The s suffix keeps the characters after \0, which a plain literal would lose. Empty fields are
  // valid, so three line breaks alone still split.
  const Case cases[] = {
      {"t\nhttp://localhost:5173\n{}\nupdate_state", "t", "http://localhost:5173", "{}",
       "update_state"},
      {"t\nnull\n{\"url\":\"a\\nb\"}\nopen_external", "t", "null", R"({"url":"a\nb"})",
       "open_external"},
      // The command is the page's text: line breaks and NUL stay part of it.
      {"t\no\n{}\nsave\nfile\n", "t", "o", "{}", "save\nfile\n"},
      {"t\no\n{}\nupdate_state\0x"s, "t", "o", "{}", "update_state\0x"s},
      {"\no\n{}\n", "", "o", "{}", ""},
      {"\n\n\n", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto call = split_channel_message(c.message);
    ASSERT_TRUE(call) << c.message;
    EXPECT_EQ(call->token, c.token) << c.message;
    EXPECT_EQ(call->origin, c.origin) << c.message;
    EXPECT_EQ(call->args, c.args) << c.message;
    EXPECT_EQ(call->command, c.command) << c.message;
  }
  // The last of these has three fields but only two line breaks, so it has no command part.
  for (const char* malformed : {"", "t", "t\nhttp://localhost:5173", "t\no\n{}"}) {
    EXPECT_FALSE(split_channel_message(malformed)) << malformed;
  }
}
