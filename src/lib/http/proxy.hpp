#pragma once
// Which proxy the client takes: GIO's proxy resolver, the one the web engine uses, which reads
// the desktop's proxy settings (GNOME's, KDE's, a PAC file) and the proxy environment
// variables with their exception lists.
#include <optional>
#include <string>

#include "http/glib_handles.hpp"

namespace corvane::http {

// The proxy variables as command-line HTTP tools read them. Only the lower-case `http_proxy`
// counts, since a CGI program's environment holds the request's "Proxy:" header as HTTP_PROXY.
struct ProxyVariables {
  std::optional<std::string> http;  // http_proxy
  std::optional<std::string> https; // https_proxy, else HTTPS_PROXY
  std::optional<std::string> all;   // all_proxy, else ALL_PROXY
  std::optional<std::string> none;  // no_proxy, else NO_PROXY: hosts and domains reached directly
  static ProxyVariables from_environment();
};

// A resolver that answers from the variables, or nothing when they name no proxy.
object_ptr<GProxyResolver> resolver_for(const ProxyVariables& variables);

// The resolver for a new session: nothing keeps GIO's default. Only when GIO has no resolver
// of its own (its network modules are missing), which would take every address directly, do
// the proxy variables decide.
object_ptr<GProxyResolver> session_proxy_resolver();

} // namespace corvane::http
