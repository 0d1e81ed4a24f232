#pragma once
// A failed start, shown where a user who started Corvane from the desktop looks. Standard error
// is the terminal's; a double-clicked program has none that anyone reads.
#include <string>

namespace corvane::shell {

// Writes `text` as one line to standard error, then shows it in an error dialog when GTK loads
// and reaches the display, or else as a desktop notification on the session bus. Returns once
// the user has closed the dialog (at once when there is none). `app_id` names the desktop entry
// and the icon.
void report_start_failure(const std::string& text, const std::string& app_id);

} // namespace corvane::shell
