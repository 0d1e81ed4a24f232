#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/compiled_config.hpp"

using corvane::shell::Permissions;

namespace {

struct Case {
  const char* command;
  const char* window;
  const char* page;
  bool allowed;
};

const Permissions& permissions() {
  static const auto config = corvane::app::make_config();
  return config->permissions;
}

} // namespace

TEST(Permissions, EveryCommandFromTheWebAppAndTheDevServer) {
  for (const auto& entry : corvane::app::page_commands()) {
    const std::string command(entry.name);
    for (const char* page :
         {"https://app.corvane.com.br", "https://app.corvane.com.br/any/path?q#f",
          "https://app.corvane.com.br:443/", "http://localhost:5173",
          "http://localhost:5173/deep/page"}) {
      EXPECT_TRUE(permissions().check(command, "main", page).ok()) << command << " " << page;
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
    auto r = permissions().check(c.command, c.window, c.page);
    EXPECT_EQ(r.ok(), c.allowed) << c.command << " " << c.window << " " << c.page;
    if (!c.allowed && !r.ok()) {
      EXPECT_EQ(r.error().message, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// The table is the whole manifest: a command a folder forgot to register would be refused, one
// registered twice would be granted and dispatched twice over.
TEST(Permissions, TheCommandTableHoldsEachPageCommandOnceByName) {
  std::vector<std::string> names;
  for (const auto& command : corvane::app::page_commands()) {
    EXPECT_NE(command.handler, nullptr) << command.name;
    names.emplace_back(command.name);
  }
  const std::vector<std::string> expected = {"attention", "check_updates", "install_update",
                                             "notify",    "open_external", "reveal_path",
                                             "save_file", "set_app_badge", "update_state"};
  EXPECT_EQ(names, expected);
}
