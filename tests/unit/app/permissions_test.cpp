#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/compiled_config.hpp"
#include "bridge/bridge.hpp"
#include "shell/commands.hpp"
#include "updates/commands.hpp"

using corvane::shell::CommandTable;

namespace {

struct Case {
  const char* command;
  const char* window;
  const char* page;
  bool allowed;
};

// The table the program's folders register, judged as the shell judges every page call. Making
// it fails on a command registered twice.
const CommandTable& commands() {
  static const auto table = [] {
    std::vector<corvane::shell::Command> rows = corvane::bridge::page_commands();
    for (auto& row : corvane::updates::page_commands())
      rows.push_back(std::move(row));
    return CommandTable::make(corvane::app::make_config()->frontend_location, std::move(rows));
  }();
  EXPECT_TRUE(table) << table.error().message;
  return *table;
}

} // namespace

// Every page command reaches its handler from the web app and the development server; a command
// a folder forgot to register would be refused here.
TEST(Permissions, EveryCommandFromTheWebAppAndTheDevServer) {
  for (const char* command :
       {"attention", "check_updates", "install_update", "notify", "open_external", "reveal_path",
        "save_file", "set_app_badge", "update_state"}) {
    for (const char* page :
         {"https://app.corvane.com.br", "https://app.corvane.com.br/any/path?q#f",
          "https://app.corvane.com.br:443/", "http://localhost:5173",
          "http://localhost:5173/deep/page"}) {
      auto handler = commands().admit(command, "main", page);
      ASSERT_TRUE(handler) << command << " " << page << ": " << handler.error().message;
      EXPECT_TRUE(**handler) << command;
    }
  }
}

TEST(Permissions, RefusedCallsAnswerTheRefusalText) {
  const Case cases[] = {
      {"update_state", "main", "http://localhost:5174", false},  // another port
      {"update_state", "main", "https://localhost:5173", false}, // https on the dev port
      {"update_state", "main", "http://127.0.0.1:5173", false},  // numeric loopback
      {"update_state", "main", "http://[::1]:5173", false},
      {"update_state", "main", "http://app.corvane.com.br", false}, // web app over http
      {"update_state", "main", "https://evil.example", false},
      {"update_state", "main", "https://app.corvane.com.br.evil.example", false},
      {"update_state", "main", "null", false}, // opaque origin (data:, sandbox)
      {"update_state", "main", "", false},
      {"update_state", "other", "https://app.corvane.com.br", false}, // not the main window
      {"update_state", "", "http://localhost:5173", false},
      {"Update_State", "main", "http://localhost:5173", false}, // names match exactly
      {"plugin:event|listen", "main", "http://localhost:5173", false},
      {"bogus", "main", "https://app.corvane.com.br", false},
      {"save_file", "main", "http://localhost:5173", true},
  };
  for (const auto& c : cases) {
    auto r = commands().admit(c.command, c.window, c.page);
    EXPECT_EQ(r.ok(), c.allowed) << c.command << " " << c.window << " " << c.page;
    if (!c.allowed && !r.ok()) {
      EXPECT_EQ(r.error().message, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// What the launcher badge offers the main window's pages: the origins that may call it.
TEST(Permissions, TheBadgeIsOfferedToTheWebAppAndTheDevServerInTheMainWindowOnly) {
  EXPECT_EQ(commands().permissions().origins("set_app_badge", "main"),
            (std::vector<std::string>{"https://app.corvane.com.br", "http://localhost:5173"}));
  EXPECT_EQ(commands().permissions().origins("set_app_badge", "popup-1"),
            std::vector<std::string>{});
}
