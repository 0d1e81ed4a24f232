#include "shell/commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/channel.hpp"

namespace corvane::shell {
namespace {

// Each row's handler writes its own name to `ran`.
std::vector<Command> rows(const std::shared_ptr<std::string>& ran) {
  auto runs = [ran](const char* name) -> CommandHandler {
    return [ran, name](Invocation&) { *ran = name; };
  };
  const UrlPattern web{"https", "app.example", std::nullopt};
  const UrlPattern dev{"http", "localhost", 5173};
  const UrlPattern other{"https", "other.example", 8443};
  return {
      {"open", Grant{"main", true, {web, dev}}, runs("open")},
      {"own_only", Grant{"main", true, {}}, runs("own_only")},
      {"remote_only", Grant{"*", false, {other}}, runs("remote_only")},
  };
}

// Which caller reaches which handler, and what the others are told.
TEST(CommandTable, AdmitsEachCallerItsRowGrantsAndRefusesTheRest) {
  struct Case {
    const char* command;
    const char* window;
    const char* page;
    const char* answer; // the handler that ran, or the refusal
  };
  const Case cases[] = {
      {"open", "main", "https://app.example/any/path", "open"},
      {"open", "main", "http://localhost:5173", "open"},
      {"open", "main", "http://localhost:5174", "Command open not allowed by ACL"},
      {"open", "popup-1", "https://app.example", "Command open not allowed by ACL"},
      {"open", "", "https://app.example", "Command open not allowed by ACL"},
      // The program's own content is the frontend location's origin.
      {"own_only", "main", "https://app.example", "own_only"},
      {"own_only", "main", "http://localhost:5173", "Command own_only not allowed by ACL"},
      {"own_only", "main", "null", "Command own_only not allowed by ACL"},
      // "*" takes every window; a grant without own content does not take the program's pages.
      {"remote_only", "popup-1", "https://other.example:8443/p", "remote_only"},
      {"remote_only", "main", "https://other.example:8443", "remote_only"},
      {"remote_only", "main", "https://other.example", "Command remote_only not allowed by ACL"},
      {"remote_only", "main", "https://app.example", "Command remote_only not allowed by ACL"},
      // Names match exactly.
      {"Open", "main", "https://app.example", "Command Open not allowed by ACL"},
      {"open ", "main", "https://app.example", "Command open  not allowed by ACL"},
      {"", "main", "https://app.example", "Command  not allowed by ACL"},
  };
  auto ran = std::make_shared<std::string>();
  auto table = CommandTable::make("https://app.example/", rows(ran));
  ASSERT_TRUE(table) << table.error().message;
  for (const auto& c : cases) {
    ran->clear();
    std::string answer;
    if (auto handler = table->admit(c.command, c.window, c.page); !handler) {
      answer = handler.error().message;
    } else {
      Invocation inv(AppHandle(), c.command, nlohmann::json::object(), c.window, c.page,
                     Responder(nullptr));
      (**handler)(inv);
      answer = *ran;
    }
    EXPECT_EQ(answer, c.answer) << c.command << " " << c.window << " " << c.page;
  }
}

// A name given twice would be granted and handled twice over; a row without a handler would be
// allowed with nothing to answer it. Neither builds.
TEST(CommandTable, RefusesANameGivenTwiceAndARowWithoutAHandler) {
  auto ran = std::make_shared<std::string>();
  auto twice = rows(ran);
  twice.push_back(
      {"open", Grant{"*", false, {{"https", "evil.example", std::nullopt}}}, [](Invocation&) {}});
  auto made = CommandTable::make("https://app.example/", std::move(twice));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "page command open registered twice");

  auto silent = rows(ran);
  silent.push_back({"silent", Grant{"main", true, {}}, nullptr});
  made = CommandTable::make("https://app.example/", std::move(silent));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "page command silent has no handler");
}

// What page scripts may offer before they ask: the origins that the check itself admits.
TEST(CommandTable, OffersTheOriginsOfTheGrant) {
  auto table = CommandTable::make("https://app.example/", rows(std::make_shared<std::string>()));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->permissions().origins("open", "main"),
            (std::vector<std::string>{"https://app.example", "http://localhost:5173"}));
  EXPECT_EQ(table->permissions().origins("open", "popup-1"), std::vector<std::string>{});
  EXPECT_EQ(table->permissions().origins("remote_only", "popup-1"),
            std::vector<std::string>{"https://other.example:8443"});
}

} // namespace
} // namespace corvane::shell
