/*
 * Pins down how a page's message is cut into a call: the first three line breaks end the token,
 * the origin and the arguments, and the rest is the command. split_channel_message takes the plain
 * text and channel_call_of the GVariant byte array that carries it, and both must give the same
 * parts or refuse the same text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/channel.hpp"
#include "shell/gobj.hpp"

using corvane::shell::channel_call_of;
using corvane::shell::gchar_ptr;
using corvane::shell::gvariant_ptr;
using corvane::shell::split_channel_message;

namespace {

// The length is passed explicitly, so a NUL inside the text is carried along. The new value has a
// floating reference; sinking it gives the smart pointer a reference of its own to hold.
gvariant_ptr bytes(const std::string& text) {
  return gvariant_ptr(g_variant_ref_sink(
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1)));
}

} // namespace

TEST(ChannelMessage, SplitsAtTheFirstThreeLineBreaksOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string message;
    std::string token, origin, args, command;
  };
  // The "\n" inside the JSON of the second row is a backslash and a letter, not a line break, so
  // it does not split the arguments. Three line breaks alone are still a call, with four empty
  // fields.
  const Case cases[] = {
      {"t\nhttp://localhost:5173\n{}\nupdate_state", "t", "http://localhost:5173", "{}",
       "update_state"},
      {"t\nnull\n{\"url\":\"a\\nb\"}\nopen_external", "t", "null", R"({"url":"a\nb"})",
       "open_external"},
      // The command is the page's text: line breaks, NUL and bytes that are not UTF-8 stay part
      // of it.
      {"t\no\n{}\nsave\nfile\n", "t", "o", "{}", "save\nfile\n"},
      {"t\no\n{}\nupdate_state\0x"s, "t", "o", "{}", "update_state\0x"s},
      {"t\no\n{}\nrelat\xF3rio", "t", "o", "{}", "relat\xF3rio"},
      {"\no\n{}\n", "", "o", "{}", ""},
      {"\n\n\n", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // As the text alone and as the message that carries it.
    auto message = bytes(c.message);
    for (auto call : {split_channel_message(c.message), channel_call_of(message.get())}) {
      ASSERT_TRUE(call) << c.message;
      EXPECT_EQ(call->token, c.token) << c.message;
      EXPECT_EQ(call->origin, c.origin) << c.message;
      EXPECT_EQ(call->args, c.args) << c.message;
      EXPECT_EQ(call->command, c.command) << c.message;
    }
  }
  // Each has two line breaks at most: "t\no\n{}" lacks the command altogether, whereas one more
  // break at its end would make it an empty command.
  for (const char* malformed : {"", "t", "t\nhttp://localhost:5173", "t\no\n{}"}) {
    EXPECT_FALSE(split_channel_message(malformed)) << malformed;
    EXPECT_FALSE(channel_call_of(bytes(malformed).get())) << malformed;
  }
}

// The web process is outside input: a message of another form is no call at all.
TEST(ChannelMessage, RefusesMessagesOfAnotherForm) {
  // The first and third hold text that would split well, so only their type, a string and a tuple
  // around the bytes, can be the reason to refuse them. The tuple takes its own reference to the
  // bytes, so the temporary may go.
  gvariant_ptr malformed[] = {
      gvariant_ptr(g_variant_ref_sink(g_variant_new_string("t\no\n{}\nupdate_state"))),
      gvariant_ptr(g_variant_ref_sink(g_variant_new("(ssss)", "t", "o", "{}", "update_state"))),
      gvariant_ptr(g_variant_ref_sink(g_variant_new("(@ay)", bytes("t\no\n{}\nc").get()))),
      gvariant_ptr(g_variant_ref_sink(g_variant_new_strv(nullptr, 0))),
  };
  EXPECT_FALSE(channel_call_of(nullptr));
  for (const auto& message : malformed) {
    gchar_ptr text(g_variant_print(message.get(), TRUE));
    EXPECT_FALSE(channel_call_of(message.get())) << text.get();
  }
}
