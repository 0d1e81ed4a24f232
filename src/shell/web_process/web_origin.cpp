/*
 * Reduces an address to a comparable origin string by parsing it with GLib and rebuilding it from
 * scheme, host and port alone, so user info, path and query drop out.
 */
#include "shell/web_process/web_origin.hpp"

#include <glib.h>

#include <cstring>

namespace corvane::shell::web_process {

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

std::string web_origin(std::string_view uri) {
  if (uri.substr(0, 5) == "blob:")
    uri.remove_prefix(5);
  // The parser needs a null-terminated string, which a view does not promise.
  std::string text(uri);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed)
    return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && *host && is_web_scheme(scheme)) {
    int port = g_uri_get_port(parsed);
    int default_port = std::strcmp(scheme, "https") == 0 ? 443 : 80;
    // GLib gives an IPv6 host without its brackets.
    bool ipv6 = std::strchr(host, ':') != nullptr;
    origin = std::string(scheme) + "://" + (ipv6 ? "[" : "") + host + (ipv6 ? "]" : "");
    // GLib reports -1 when the address names no port; https with 443 gets no suffix, https with
    // 8443 gets ":8443".
    if (port > 0 && port != default_port)
      origin.append(":").append(std::to_string(port));
  }
  return origin;
}

} // namespace corvane::shell::web_process
