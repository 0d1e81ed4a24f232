#include "http/proxy.hpp"

#include <gio/gio.h>

#include <array>

namespace corvane::http {
namespace {

// GIO's proxy schemes in curl's spelling. GIO's SOCKS proxies resolve the target's name at the
// proxy, which curl calls socks5h; plain "socks" lets GIO pick a version, and 5 is the one in use.
std::optional<std::string> curl_proxy(std::string_view uri) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSchemes{{
      {"http://", "http://"},
      {"https://", "https://"},
      {"socks://", "socks5h://"},
      {"socks5://", "socks5h://"},
      {"socks4a://", "socks4a://"},
      {"socks4://", "socks4://"},
  }};
  for (auto [gio, curl] : kSchemes) {
    if (uri.substr(0, gio.size()) == gio)
      return std::string(curl).append(uri.substr(gio.size()));
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  // Without a resolver of its own GIO answers "direct" for everything; curl's reading of the
  // proxy variables is then the better guess.
  if (!resolver || g_strcmp0(G_OBJECT_TYPE_NAME(resolver), "GDummyProxyResolver") == 0)
    return std::nullopt;
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!proxies) {
    g_debug("the desktop's proxy settings gave no answer: %s", error ? error->message : "");
    return std::nullopt;
  }
  // The list is in order of preference; the first one curl can speak is taken.
  for (gchar** p = proxies; *p; ++p) {
    std::string_view uri(*p);
    if (uri == "direct://")
      return std::string();
    if (auto proxy = curl_proxy(uri))
      return proxy;
  }
  return std::nullopt;
}

} // namespace corvane::http
