/*
 * Checks the launcher badge from both ends: JSON command arguments become a Badge or an argument
 * error, and a Badge becomes the property dictionary sent to the dock. The object path built from
 * an application id is checked as well. The last test covers how Permissions turns its entries
 * into a list of origins for one command and window. The tests call the functions directly and
 * share no state.
 */
#include "shell/launcher_badge/launcher_badge.hpp"

#include <gtest/gtest.h>

#include "shell/gobj.hpp"
#include "shell/permissions.hpp"

namespace corvane::shell {
namespace {

TEST(BadgeFromArgs, TheCommandsArgumentRules) {
  using K = Badge::Kind;
  struct Case {
    const char* args;
    std::optional<Badge> badge; // nullopt: the argument error
  };
  // Null and zero differ: null gives the Flag kind, zero equals a default Badge, and a missing key
  // is an error. The largest count is 2^53 - 1, so 9007199254740991 passes and the next integer is
  // refused. The number must be written as an integer, hence 2.0 fails although it is whole.
  const Case cases[] = {
      {R"({"count": null})", Badge{K::Flag, 0}},
      {R"({"count": 0})", Badge{}},
      {R"({"count": 1})", Badge{K::Count, 1}},
      {R"({"count": 9007199254740991, "other": 1})", Badge{K::Count, 9007199254740991}},
      {R"({"count": 9007199254740992})", std::nullopt},
      {R"({"count": 18446744073709551615})", std::nullopt},
      {R"({"count": -1})", std::nullopt},
      {R"({"count": 1.5})", std::nullopt},
      {R"({"count": 2.0})", std::nullopt},
      {R"({"count": "3"})", std::nullopt},
      {R"({"count": true})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = badge_from_args(nlohmann::json::parse(c.args), "set_app_badge");
    if (c.badge) {
      ASSERT_TRUE(got.ok()) << c.args << ": " << got.error().message;
      EXPECT_EQ(*got, *c.badge) << c.args;
    } else {
      ASSERT_FALSE(got.ok()) << c.args;
      // Searching backwards from position 0 can only match at the start, so this is a prefix test;
      // the wording after the prefix is left open.
      EXPECT_EQ(got.error().message.rfind("invalid args `count` for command `set_app_badge`: ", 0),
                0u)
          << got.error().message;
    }
  }
}

TEST(LauncherProperties, WhatTheDockIsTold) {
  struct Case {
    Badge badge;
    const char* text;
  };
  // The comparison is on printed text, so it also pins the key order and the int64 type of the
  // count.
  const Case cases[] = {
      {Badge{}, "{'count': <int64 0>, 'count-visible': <false>, 'urgent': <false>}"},
      {Badge{Badge::Kind::Flag, 0},
       "{'count': <int64 0>, 'count-visible': <false>, 'urgent': <true>}"},
      {Badge{Badge::Kind::Count, 42},
       "{'count': <int64 42>, 'count-visible': <true>, 'urgent': <false>}"},
  };
  for (const auto& c : cases) {
    gvariant_ptr v(g_variant_ref_sink(launcher_properties(c.badge)));
    gchar_ptr text(g_variant_print(v.get(), TRUE));
    EXPECT_STREQ(text.get(), c.text);
  }
}

TEST(LauncherObjectPath, IsAValidObjectPathForAnyId) {
  for (const char* id : {"br.com.corvane.desktop", "a-b.c_d", "ünï", ""}) {
    auto path = launcher_object_path(id);
    EXPECT_TRUE(g_variant_is_object_path(path.c_str())) << path;
  }
  // Dots are not allowed in an object path element, so each becomes an underscore.
  EXPECT_EQ(launcher_object_path("br.com.corvane.desktop"),
            "/com/canonical/unity/launcherentry/br_com_corvane_desktop");
}

TEST(PermissionOrigins, AreTheOriginsOfTheCommandsEntriesForThatWindow) {
  std::vector<PermissionEntry> entries = {
      {"badge", "main", std::nullopt},
      {"badge", "main", UrlPattern{"https", "app.example", std::nullopt}},
      {"badge", "main", UrlPattern{"http", "localhost", 5173}},
      {"badge", "main", UrlPattern{"https", "app.example", std::nullopt}},
      {"badge", "other", UrlPattern{"https", "other.example", std::nullopt}},
      {"notify", "main", UrlPattern{"https", "notify.example", std::nullopt}},
  };
  // Origins keep the order of the entries and appear once, even though the app.example pattern is
  // listed twice. A port is written only when the pattern has one.
  Permissions p("https://app.example/", entries);
  EXPECT_EQ(p.origins("badge", "main"),
            (std::vector<std::string>{"https://app.example", "http://localhost:5173"}));
  EXPECT_EQ(p.origins("badge", "popup"), std::vector<std::string>{});
  EXPECT_EQ(p.origins("unknown", "main"), std::vector<std::string>{});
  // Every origin listed is one the check itself allows.
  for (const auto& origin : p.origins("badge", "main"))
    EXPECT_TRUE(p.check("badge", "main", origin + "/any/path").ok()) << origin;
}

} // namespace
} // namespace corvane::shell
