// The program's launcher. A launch while Corvane runs (the desktop handing over a sign-in link)
// only passes its command line to the running instance, so it must not pay for loading the web
// engine: this file links GIO alone and loads the rest of the program, the core library, only
// when no instance answered.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "shell/single_instance/handover.hpp"

namespace {

// Loads the core from the first folder of the launcher's library search path (LD_LIBRARY_PATH,
// its run path, the system folders) that holds it. The folders are walked here because dlopen
// applies the run path of its caller, and under a sanitizer the caller is the sanitizer's own
// dlopen, whose library has none.
void* load_core() {
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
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
  // The running instance's own start-up still requests the name, so two first launches racing
  // past this point are settled there.
  if (shell::hand_over(shell::session_bus_address(),
                       shell::single_instance_bus_name(CORVANE_APP_ID), app::command_line())) {
    return 0;
  }
  void* core = load_core();
  auto* entry = core ? reinterpret_cast<void (*)()>(dlsym(core, "corvane_desktop_main")) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "falha ao iniciar o Corvane: %s\n", dlerror());
    return 101;
  }
  entry();
  return 0;
}
