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

} // namespace corvane::bridge
