// url-inspect INPUT [BASE]: shows how the program's URL parser reads an address, as one JSON
// object with the URL Standard's API values, for debugging and differential testing against
// other implementations.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.hpp"

int main(int argc, char** argv) {
  using corvane::url::Url;
  if (argc < 2 || argc > 3) {
    std::fputs("usage: url-inspect INPUT [BASE]\n", stderr);
    return 2;
  }
  auto url = argc == 3 ? Url::parse(argv[1], std::string_view(argv[2])) : Url::parse(argv[1]);
  // Arguments need not be UTF-8; the parser reads them with U+FFFD, and the JSON writer must not
  // refuse what it could not have produced.
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  if (!url) {
    nlohmann::json out = {{"failure", url.error().message}};
    std::printf("%s\n", out.dump(-1, ' ', false, kReplace).c_str());
    return 1;
  }
  nlohmann::ordered_json out = {
      {"href", url->href()},
      {"origin", url->origin().serialize()},
      {"protocol", std::string(url->protocol())},
      {"username", std::string(url->username())},
      {"password", std::string(url->password())},
      {"host", url->host()},
      {"hostname", std::string(url->hostname())},
      {"port", std::string(url->port())},
      {"pathname", std::string(url->pathname())},
      {"search", std::string(url->search())},
      {"hash", std::string(url->hash())},
  };
  std::printf("%s\n", out.dump(-1, ' ', false, kReplace).c_str());
  return 0;
}
