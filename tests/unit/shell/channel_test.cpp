#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/channel.hpp"
#include "shell/gobj.hpp"

using corvane::shell::channel_call_of;
using corvane::shell::gchar_ptr;
using corvane::shell::gvariant_ptr;

namespace {

GVariant* bytes(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

gvariant_ptr call_of(const std::vector<std::string>& parts) {
  std::vector<GVariant*> children;
  for (const auto& part : parts)
    children.push_back(bytes(part));
  return gvariant_ptr(g_variant_ref_sink(g_variant_new_tuple(children.data(), children.size())));
}

} // namespace

TEST(ChannelMessage, TakesEachPartWholeAsThePageGaveIt) {
  using namespace std::string_literals;
  struct Case {
    std::string token, origin, command, args;
  };
  const Case cases[] = {
      {"t", "http://localhost:5173", "update_state", "{}"},
      {"t", "null", "open_external", R"({"url":"a\nb"})"},
      // The command is the page's text: line breaks, NUL and bytes that are not UTF-8 stay part
      // of it.
      {"t", "o", "save\nfile\n", "{}"},
      {"t", "o", "update_state\0x"s, "{}"},
      {"t", "o", "relat\xF3rio", "{}"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    auto message = call_of({c.token, c.origin, c.command, c.args});
    auto call = channel_call_of(message.get());
    ASSERT_TRUE(call) << c.command;
    EXPECT_EQ(call->token, c.token) << c.command;
    EXPECT_EQ(call->origin, c.origin) << c.command;
    EXPECT_EQ(call->command, c.command) << c.command;
    EXPECT_EQ(call->args, c.args) << c.command;
  }
}

// The web process is outside input: a message of another form is no call at all.
TEST(ChannelMessage, RefusesMessagesOfAnotherForm) {
  gvariant_ptr malformed[] = {
      gvariant_ptr(g_variant_ref_sink(g_variant_new_string("t\no\n{}\nupdate_state"))),
      gvariant_ptr(g_variant_ref_sink(g_variant_new("(ssss)", "t", "o", "update_state", "{}"))),
      call_of({"t", "o", "update_state"}),
      call_of({"t", "o", "update_state", "{}", "extra"}),
      gvariant_ptr(g_variant_ref_sink(
          g_variant_new("(@ay@ay@ay@ayb)", bytes("t"), bytes("o"), bytes("c"), bytes("{}"), TRUE))),
  };
  EXPECT_FALSE(channel_call_of(nullptr));
  for (const auto& message : malformed) {
    gchar_ptr text(g_variant_print(message.get(), TRUE));
    EXPECT_FALSE(channel_call_of(message.get())) << text.get();
  }
}
