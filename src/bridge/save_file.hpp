#pragma once
// The `save_file` page command: decode, ask where, write.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/channel.hpp"
#include "shell/tasks.hpp"

namespace corvane::bridge {

// Decodes `data`, shows the save dialog proposing `name`, writes the bytes and answers with the
// path written, null when the person cancelled, or the failure text.
shell::Task save_file(shell::AppHandle app, std::string name, std::string data,
                      shell::Responder responder);

// Creates or truncates `path` (mode 0666 less the umask for a new file) and writes all of
// `bytes`. Failures read as the system's description and "(os error N)".
Status write_file(const std::string& path, std::string_view bytes);

// "Permission denied (os error 13)": the system's description of `error` and its number.
std::string os_error_text(int error);

// `bytes` as UTF-8, each maximal ill-formed sequence replaced by U+FFFD (as the WHATWG
// decoder does), so any file system path can be told to the page.
std::string lossy_utf8(std::string_view bytes);

} // namespace corvane::bridge
