#pragma once
namespace corvane::app {
// The entry routine: assembles the application, builds it and runs the event loop.
[[noreturn]] void run();
} // namespace corvane::app
