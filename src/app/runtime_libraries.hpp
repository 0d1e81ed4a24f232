#pragma once
// The libraries that the core opens only when it first needs them (libsodium: see
// src/lib/runtime_library) must still be there at start, as if the core were linked to them:
// a host that lacks one of them, or a library they need, fails at once and with the dynamic
// loader's own words, not at the first update.
#include <optional>
#include <string>

namespace corvane::app {

// `names`: SONAMEs separated by ':'. Looks for each file, and for each library it needs in
// turn, where the dynamic loader would look when the core opens it, without loading it (only
// a library found nowhere on that path is handed to the loader, which may know it from its
// cache). Returns the loader's message for the first one that is missing.
std::optional<std::string> missing_runtime_library(void* core, const std::string& names);

} // namespace corvane::app
