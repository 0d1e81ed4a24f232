// The program's launcher. A launch while Corvane runs (the desktop handing over a sign-in link)
// only passes its command line to the running instance, so it must not pay for loading the web
// engine: this file links GIO alone and loads the rest of the program, the core library, only
// when no instance answered.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/command_line.hpp"
#include "shell/single_instance/handover.hpp"
#include "shell/startup_marks.hpp"

int main() {
  using namespace corvane;
  shell::startup_mark("main");
  // The running instance's own start-up still requests the name, so two first launches racing
  // past this point are settled there.
  // An instance of this user that does not answer has had its one chance: the launch ends.
  auto handed =
      shell::hand_over(shell::session_bus_address(),
                       shell::single_instance_bus_name(CORVANE_APP_ID), app::command_line());
  shell::startup_mark("handed-over");
  if (handed == shell::HandOver::Delivered || handed == shell::HandOver::Undelivered)
    return 0;
  // Found through the launcher's run path.
  void* core = dlopen(CORVANE_CORE_NAME, RTLD_NOW | RTLD_LOCAL);
  shell::startup_mark("engine-loaded");
  auto* entry = core ? reinterpret_cast<void (*)()>(dlsym(core, "corvane_desktop_main")) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "falha ao iniciar o Corvane: %s\n", dlerror());
    return 101;
  }
  entry();
  return 0;
}
