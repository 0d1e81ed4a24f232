#pragma once
// Origins of the addresses the engine hands to the web process extension, with GLib alone: the
// extension runs inside the engine's processes and links nothing of the program.
#include <string>
#include <string_view>

namespace corvane::shell::web_process {

bool is_web_scheme(std::string_view scheme);

// "scheme://host[:port]" of an http or https address, or of the one a blob: URL was made by;
// empty for everything else. The engine hands over addresses in their canonical form (lower-case
// scheme and host, no default port), in which this equals the URL Standard's serialisation.
std::string web_origin(std::string_view uri);

} // namespace corvane::shell::web_process
