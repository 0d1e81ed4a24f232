#pragma once
// The proxy decision of the desktop, as GIO makes it for the web engine: the desktop's proxy
// settings (GNOME's, KDE's, a PAC file) and the proxy environment variables, with their
// exception lists.
#include <optional>
#include <string>

namespace corvane::http {

// For one address: the proxy URL in curl's form, "" for a direct connection, or nothing when
// GIO cannot say (no proxy resolver, a failed lookup, only proxy kinds curl does not speak).
// Blocking: a PAC script may be run; call it off the main thread.
std::optional<std::string> system_proxy_for(const std::string& url);

} // namespace corvane::http
