// The program's launcher. A launch while Corvane runs (the desktop handing over a sign-in link)
// only passes its command line to the running instance, so it must not pay for loading the web
// engine: this file links GIO alone and loads the rest of the program, the core library, only
// when no instance answered.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/options.hpp"
#include "app/runtime_libraries.hpp"
#include "shell/single_instance/handover.hpp"
#include "shell/start_failure/start_failure.hpp"
#include "shell/startup_marks.hpp"

namespace {

// The name users typed: the AppImage file when running from one, else the executable's.
std::string program_name(const std::vector<std::string>& args) {
  const char* appimage = std::getenv("APPIMAGE");
  std::string path = appimage && *appimage ? appimage : args.empty() ? "" : args.front();
  auto slash = path.rfind('/');
  if (slash != std::string::npos)
    path.erase(0, slash + 1);
  return path.empty() ? "corvane-desktop" : path;
}

// Help and the version go to standard output; one that cannot take them (a full disk, a closed
// pipe's reader) makes the answer a failure.
int answer(const std::string& text, const std::string& program) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: erro ao escrever a resposta: %s\n", program.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

// Loads the core from the first folder of the launcher's library search path (LD_LIBRARY_PATH,
// its run path, the system folders) that holds it. The folders are walked here because dlopen
// applies the run path of its caller, and under a sanitizer the caller is the sanitizer's own
// dlopen, whose library has none.
void* load_core() {
  // The core itself is linked to bind every symbol at load (-z now), so a host library that
  // lacks one of them still fails here, at start; the engine's own libraries bind theirs as
  // they are first called, as they do in any program linked to them.
  constexpr int kFlags = RTLD_LAZY | RTLD_LOCAL;
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (self && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const char* dir = info->dls_serpath[i].dls_name;
        const std::string path = std::string(*dir ? dir : ".") + "/" + CORVANE_CORE_NAME;
        // The first copy found is the one to run, also when it then fails to load.
        if (access(path.c_str(), F_OK) == 0)
          return dlopen(path.c_str(), kFlags);
      }
    }
  }
  return dlopen(CORVANE_CORE_NAME, kFlags);
}

} // namespace

int main() {
  using namespace corvane;
  shell::startup_mark("main");
  auto args = app::command_line();
  switch (auto options = app::parse_options(args); options.action) {
  case app::Options::Action::Help:
    return answer(app::usage_text(program_name(args)), program_name(args));
  case app::Options::Action::Version:
    return answer("Corvane " CORVANE_VERSION "\n", program_name(args));
  case app::Options::Action::Unknown:
    std::fputs(app::unknown_option_text(program_name(args), options.option).c_str(), stderr);
    return 2;
  case app::Options::Action::Run:
    break;
  }
  // The running instance's own start-up still requests the name, so two first launches racing
  // past this point are settled there.
  // An instance of this user that does not answer has had its one chance: the launch ends.
  auto handed = shell::hand_over(shell::session_bus_address(),
                                 shell::single_instance_bus_name(CORVANE_APP_ID), args);
  shell::startup_mark("handed-over");
  if (handed == shell::HandOver::Delivered || handed == shell::HandOver::Undelivered)
    return 0;
  // The running instance is ending and would have dropped the command line, but never let go
  // of its name: this launch can neither hand over nor run.
  if (handed == shell::HandOver::Ending) {
    std::fputs("falha ao iniciar o Corvane: a instância em execução não terminou de fechar\n",
               stderr);
    return 101;
  }
  void* core = load_core();
  shell::startup_mark("engine-loaded");
  auto* entry = core ? reinterpret_cast<void (*)()>(dlsym(core, "corvane_desktop_main")) : nullptr;
  if (!entry) {
    const char* why = dlerror();
    shell::report_start_failure(std::string("falha ao iniciar o Corvane: ") +
                                    (why ? why : "the core library has no entry"),
                                CORVANE_APP_ID);
    return 101;
  }
  if (auto missing = app::missing_runtime_library(core, CORVANE_RUNTIME_LIBRARIES)) {
    shell::report_start_failure("falha ao iniciar o Corvane: " + *missing, CORVANE_APP_ID);
    return 101;
  }
  entry();
  return 0;
}
