#pragma once
// A method call to a desktop service on the session bus whose outcome nobody needs: sent in the
// background, its reply or error dropped.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace corvane::shell {

struct BusMethod {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
};

// Takes the floating reference of `parameters`.
void call_and_forget(BusMethod method, GVariant* parameters);

// Reaches the session bus in the background; `ready` gets the connection, or null and the
// reason when there is none.
using BusReady = std::function<void(GDBusConnection* bus, const std::string& error)>;
void with_session_bus(BusReady ready);

} // namespace corvane::shell
