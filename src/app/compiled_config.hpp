#pragma once
// The compiled-in configuration: identity, frontend location and facility settings. The
// program reads no configuration file.
#include <chrono>
#include <string_view>

#include "common/result.hpp"
#include "shell/config.hpp"

namespace corvane::app {

// From the end of one periodic update run to the start of the next (a build setting).
std::chrono::seconds update_check_interval();

// Builds the whole record; fails when the version is not a semantic version or an updater
// endpoint is not https.
Result<shell::Config> make_config();

} // namespace corvane::app
