/*
 * Checks how spelling_languages builds its list: the entries of the colon-separated first
 * argument, then the locale in force, each without codeset or modifier and named once.
 */
#include "shell/spelling.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

TEST(Spelling, LanguagesComeFromTheLocaleWithTheProgramsOwnWhenItNamesNone) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> languages;
  };
  // In "de_DE@euro::de" the modifier is cut, the empty entry skipped, and the de_DE of the last
  // variable dropped as a repeat. LC_ALL set to "C" hides en_US in LANG yet names no language,
  // which leaves the fallback.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {"pt_BR"}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {"pt_BR"}},
      {"", "", "", "POSIX", {"pt_BR"}},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", {"en_US"}},
      {"pt_BR:pt:en", nullptr, nullptr, "en_US.UTF-8", {"pt_BR", "pt", "en", "en_US"}},
      {"de_DE@euro::de", nullptr, nullptr, "de_DE.UTF-8@euro", {"de_DE", "de"}},
      // The first locale variable that is set is the language of messages.
      {nullptr, "fr_FR.UTF-8", "es_ES.UTF-8", "en_US.UTF-8", {"fr_FR"}},
      {nullptr, nullptr, "es_ES.UTF-8", "en_US.UTF-8", {"es_ES"}},
      {nullptr, "C", nullptr, "en_US.UTF-8", {"pt_BR"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spelling_languages(c.language, c.lc_all, c.lc_messages, c.lang, "pt_BR"), c.languages)
        << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

} // namespace
} // namespace corvane::shell
