#pragma once
// The launcher's own options, decided before it hands a launch over or loads the core, so
// that asking for help or the version never opens or raises a window.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

struct Options {
  enum class Action { Run, Help, Version, Unknown };
  Action action = Action::Run;
  std::string option; // the option that was not understood
};

// The first option on the command line decides; an argument that is not an option (a sign-in
// link) is left to the program, and after "--" nothing is an option. A lone "-" is not one.
inline Options parse_options(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--")
      break;
    if (a.size() < 2 || a[0] != '-')
      continue;
    if (a == "--help" || a == "-h")
      return {Options::Action::Help, {}};
    if (a == "--version")
      return {Options::Action::Version, {}};
    return {Options::Action::Unknown, a};
  }
  return {};
}

inline std::string usage_text(std::string_view program) {
  std::string p(program);
  return "Uso: " + p +
         " [OPÇÃO] [LINK]\n"
         "\n"
         "Abre o Corvane numa janela. Um link de login (corvane://login?code=...) conclui o\n"
         "login feito no navegador; com o Corvane já aberto, o link vai para a janela aberta.\n"
         "\n"
         "Opções:\n"
         "  -h, --help     mostra esta ajuda e sai\n"
         "      --version  mostra a versão e sai\n"
         "\n"
         "Ambiente:\n"
         "  CORVANE_URL      endereço http ou https do aplicativo web a mostrar\n"
         "  CORVANE_API_URL  endereço da API usada no login\n";
}

inline std::string unknown_option_text(std::string_view program, std::string_view option) {
  std::string p(program);
  return p + ": opção desconhecida: " + std::string(option) + "\nUse \"" + p +
         " --help\" para ver as opções.\n";
}

} // namespace corvane::app
