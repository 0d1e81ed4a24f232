#pragma once
// The languages that the web views' spell checking uses.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// The user's languages, as the locale's environment names them (LANGUAGE's list first, then
// LC_ALL, LC_MESSAGES and LANG), as dictionary names ("pt_BR", "en"): encoding and modifier
// dropped, the C and POSIX locales skipped, each once. `fallback` when they name none.
// Null arguments count as unset.
std::vector<std::string> spelling_languages(const char* language, const char* lc_all,
                                            const char* lc_messages, const char* lang,
                                            std::string_view fallback);

} // namespace corvane::shell
