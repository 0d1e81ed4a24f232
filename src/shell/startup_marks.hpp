#pragma once
// Start-up marks for the start-up benchmark: with the build setting CORVANE_STARTUP_MARKS each
// mark writes "corvane-mark NAME SECONDS" (wall-clock time) to standard error, so the benchmark
// can place the program's own steps between the events it sees from outside. Without it a
// mark compiles to nothing.
#ifdef CORVANE_STARTUP_MARKS
#include <glib.h>

#include <cstdio>
#include <ctime>
#endif

namespace corvane::shell {

#ifdef CORVANE_STARTUP_MARKS
inline void startup_mark(const char* name) noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "corvane-mark %s %lld.%06ld\n", name, static_cast<long long>(ts.tv_sec),
               ts.tv_nsec / 1000);
}
#else
inline void startup_mark(const char*) noexcept {}
#endif

// A mark written when the main loop first has nothing else to do, after the work queued now.
#ifdef CORVANE_STARTUP_MARKS
inline void startup_mark_when_idle(const char* name) noexcept {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        startup_mark(static_cast<const char*>(data));
        return G_SOURCE_REMOVE;
      },
      const_cast<char*>(name), nullptr);
}
#else
inline void startup_mark_when_idle(const char*) noexcept {}
#endif

} // namespace corvane::shell
