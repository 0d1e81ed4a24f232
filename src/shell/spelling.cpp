#include "shell/spelling.hpp"

#include <algorithm>

namespace corvane::shell {

namespace {

// "pt_BR.UTF-8@euro" → "pt_BR"; "" for the locales that name no language.
std::string language_of(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX")
    return {};
  return std::string(locale);
}

void add(std::vector<std::string>& out, std::string_view locale) {
  std::string language = language_of(locale);
  if (!language.empty() && std::find(out.begin(), out.end(), language) == out.end())
    out.push_back(std::move(language));
}

} // namespace

std::vector<std::string> spelling_languages(const char* language, const char* lc_all,
                                            const char* lc_messages, const char* lang,
                                            std::string_view fallback) {
  std::vector<std::string> out;
  if (language) {
    std::string_view list(language);
    while (!list.empty()) {
      size_t colon = std::min(list.find(':'), list.size());
      add(out, list.substr(0, colon));
      list.remove_prefix(std::min(colon + 1, list.size()));
    }
  }
  // The first of these that is set is the locale's language, as for the C library's messages.
  for (const char* locale : {lc_all, lc_messages, lang}) {
    if (locale && *locale) {
      add(out, locale);
      break;
    }
  }
  if (out.empty() && !fallback.empty())
    out.emplace_back(fallback);
  return out;
}

} // namespace corvane::shell
