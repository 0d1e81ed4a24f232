/*
 * Chooses the proxy resolver for a session. session_proxy_resolver() asks GIO for its default
 * first, and reads the environment into a ProxyVariables for resolver_for() only when that default
 * is absent or the dummy one. An empty handle therefore has three causes: GIO resolves by itself,
 * no variable names a proxy, or the exception list holds "*".
 */
#include "http/proxy.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace corvane::http {
namespace {

// The lower-case name wins when both are set. A variable set to the empty string counts as unset,
// so an empty https_proxy still falls through to HTTPS_PROXY.
std::optional<std::string> variable(const char* lower, const char* upper = nullptr) {
  for (const char* name : {lower, upper}) {
    if (!name)
      continue;
    if (const char* value = std::getenv(name); value && *value)
      return std::string(value);
  }
  return std::nullopt;
}

// A proxy as the variables write it, in GIO's form: a bare "host:port" is an HTTP proxy, and
// "socks5h" (the proxy resolves the name) is what GIO's "socks5" always does.
std::string gio_proxy(std::string_view proxy) {
  if (proxy.find("://") == std::string_view::npos)
    return "http://" + std::string(proxy);
  if (proxy.substr(0, 10) == "socks5h://")
    return "socks5://" + std::string(proxy.substr(10));
  return std::string(proxy);
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

} // namespace

ProxyVariables ProxyVariables::from_environment() {
  return ProxyVariables{variable("http_proxy"), variable("https_proxy", "HTTPS_PROXY"),
                        variable("all_proxy", "ALL_PROXY"), variable("no_proxy", "NO_PROXY")};
}

object_ptr<GProxyResolver> resolver_for(const ProxyVariables& v) {
  if (!v.http && !v.https && !v.all)
    return {};
  std::vector<std::string> hosts;
  if (v.none) {
    std::string_view list = *v.none;
    while (!list.empty()) {
      size_t comma = list.find(',');
      // Without a comma, substr() takes the rest of the list. Blank items are dropped: "a, ,b"
      // gives "a" and "b".
      std::string_view host = trim(list.substr(0, comma));
      // "*" exempts every host: no proxy at all.
      if (host == "*")
        return {};
      if (!host.empty())
        hosts.emplace_back(host);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  // These pointers borrow from `hosts`, which must stay unchanged until GIO has copied the array.
  // GIO finds its end by the null pointer.
  std::vector<const char*> ignore;
  for (const std::string& h : hosts)
    ignore.push_back(h.c_str());
  ignore.push_back(nullptr);
  const std::string fallback = v.all ? gio_proxy(*v.all) : std::string();
  object_ptr<GProxyResolver> resolver(g_simple_proxy_resolver_new(
      v.all ? fallback.c_str() : nullptr, const_cast<gchar**>(ignore.data())));
  auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver.get());
  // A proxy set for a scheme takes precedence over the all_proxy default; a scheme with neither is
  // reached directly.
  if (v.http)
    g_simple_proxy_resolver_set_uri_proxy(simple, "http", gio_proxy(*v.http).c_str());
  if (v.https)
    g_simple_proxy_resolver_set_uri_proxy(simple, "https", gio_proxy(*v.https).c_str());
  return resolver;
}

object_ptr<GProxyResolver> session_proxy_resolver() {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  // The dummy resolver's type is private to GIO, so it can only be recognised by its type name.
  if (resolver && g_strcmp0(G_OBJECT_TYPE_NAME(resolver), "GDummyProxyResolver") != 0)
    return {};
  return resolver_for(ProxyVariables::from_environment());
}

} // namespace corvane::http
