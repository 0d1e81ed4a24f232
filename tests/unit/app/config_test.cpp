/*
 * Checks the built-in configuration and the addresses derived from it and from CORVANE_URL. The
 * table tests feed one input per row and print it on failure. The last two change the process
 * environment, which page_target() reads, so they set the variable before each call and unset it
 * at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/compiled_config.hpp"
#include "main_window/main_window.hpp"
#include "shell/updater_facility/updater_facility.hpp"
#include "shell/url_scheme/url_scheme.hpp"

using namespace corvane;

TEST(Config, IdentityAndFacilitySettings) {
  auto c = app::make_config();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->product_name, "Corvane");
  EXPECT_EQ(c->version, "0.3.1");
  EXPECT_EQ(c->package_name, "corvane-desktop");
  EXPECT_EQ(c->frontend_location, std::string(main_window::default_web_origin()) + "/");
  EXPECT_EQ(main_window::sign_in_scheme(*c), "corvane");
  const auto* updater = c->settings(shell::UpdaterFacility::kName);
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152u);
  EXPECT_TRUE((*updater)["endpoints"][0].get<std::string>().starts_with("https://"));
  // A PNG file starts with one non-text byte followed by these three letters, hence the offset of
  // 1.
  EXPECT_EQ(c->default_window_icon_png.substr(1, 3), "PNG");
}

// The first scheme counts only if it is a string, even an empty one. A number, an empty list, a
// "desktop" that is no object, or absent settings fall back to "corvane".
TEST(Config, SignInSchemeLookup) {
  struct Case {
    nlohmann::json settings;
    const char* scheme;
  };
  const Case cases[] = {
      {{{"desktop", {{"schemes", {"corvane"}}}}}, "corvane"},
      {{{"desktop", {{"schemes", {""}}}}}, ""}, // empty stays empty
      {{{"desktop", {{"schemes", {5}}}}}, "corvane"},
      {{{"desktop", {{"schemes", nlohmann::json::array()}}}}, "corvane"},
      {{{"desktop", 1}}, "corvane"},
      {nlohmann::json::object(), "corvane"},
  };
  for (const auto& c : cases) {
    shell::Config config;
    config.facility_settings.emplace(std::string(shell::UrlScheme::kName), c.settings);
    EXPECT_EQ(main_window::sign_in_scheme(config), c.scheme) << c.settings.dump();
  }
  EXPECT_EQ(main_window::sign_in_scheme(shell::Config{}), "corvane");
}

// A variable set to the empty string gives an empty target, while an unset one gives the default
// origin. " x/ " keeps its slash because a space follows it.
TEST(Config, PageTargetDropsEveryTrailingSlash) {
  struct Case {
    const char* env;
    std::string target;
  };
  const Case cases[] = {
      {"http://localhost:5173///", "http://localhost:5173"},
      {"http://localhost:5173/app/", "http://localhost:5173/app"},
      // The path's slashes only: a query or a fragment is the site's own.
      {"http://localhost:8888/?token=abc/", "http://localhost:8888?token=abc/"},
      {"http://localhost:8888/app//#x/", "http://localhost:8888/app#x/"},
      {"", ""},
      {" x/ ", " x/ "}, // nothing else changes
      {nullptr, std::string(main_window::default_web_origin())},
      {"\xff\xfe",
       std::string(main_window::default_web_origin())}, // not valid text counts as unset
  };
  for (const auto& c : cases) {
    if (c.env)
      setenv("CORVANE_URL", c.env, 1);
    else
      unsetenv("CORVANE_URL");
    EXPECT_EQ(main_window::page_target(), c.target) << (c.env ? c.env : "(unset)");
  }
  unsetenv("CORVANE_URL");
}

TEST(Config, WindowAddressPutsTheSlashAfterThePath) {
  struct Case {
    const char* env;
    const char* address;
  };
  const Case cases[] = {
      {"http://localhost:5173///", "http://localhost:5173/"},
      {"http://localhost:5173/app", "http://localhost:5173/app/"},
      {"http://host/?token=abc", "http://host/?token=abc"},
      {"http://host/app?x=1", "http://host/app/?x=1"},
      {"http://host/app/?next=/a/", "http://host/app/?next=/a/"},
      {"http://host/app#/rota/", "http://host/app/#/rota/"},
      {"http://host?x#y?z", "http://host/?x#y?z"},
      {"", "/"},
  };
  for (const auto& c : cases) {
    setenv("CORVANE_URL", c.env, 1);
    EXPECT_EQ(main_window::window_address(main_window::page_target()), c.address) << c.env;
  }
  unsetenv("CORVANE_URL");
}
