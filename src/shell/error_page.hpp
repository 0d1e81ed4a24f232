#pragma once
// The program's own page for a main-frame load that failed: what happened in plain words, a
// "Tentar novamente" button, and the back-off of the automatic retries.
#include <glib.h>

#include <string>
#include <string_view>

namespace corvane::shell {

// The sentence that explains a failed load of `uri`, from the engine's error. The network
// monitor's view decides whether a name that cannot be resolved means that the machine is
// offline.
std::string failure_reason(GQuark domain, int code, std::string_view uri, bool network_available);

// The whole document. The retry is a plain navigation to `uri`, so the page needs no way into
// the program. `product` names the program in the heading.
std::string error_page_html(std::string_view product, std::string_view reason,
                            std::string_view uri);

// The page shown when the web process of a window's page ended unexpectedly again soon after
// the page was loaded anew: a "Recarregar" button that loads `uri` again.
std::string crash_page_html(std::string_view product, std::string_view uri);

// Seconds before automatic retry number `attempt` (0 for the first): doubling, then capped.
unsigned retry_delay_seconds(unsigned attempt) noexcept;

} // namespace corvane::shell
