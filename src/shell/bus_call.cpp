#include "shell/bus_call.hpp"

#include <memory>

#include "shell/gobj.hpp"

namespace corvane::shell {

namespace {

struct Call {
  BusMethod method;
  gvariant_ptr parameters;
};

void answered(GObject* source, GAsyncResult* result, gpointer) noexcept {
  gerror_ptr error;
  gvariant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply)
    g_debug("a session bus call failed: %s", error_text(error).c_str());
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) noexcept {
  // Takes back the ownership that call_and_forget released, so the early return below frees the
  // call too.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  gerror_ptr error;
  auto bus = gobj<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  if (!bus) {
    g_debug("no session bus for %s: %s", call->method.member.c_str(), error_text(error).c_str());
    return;
  }
  const auto& m = call->method;
  // The timeout of -1 selects GIO's default.
  g_dbus_connection_call(bus.get(), m.destination.c_str(), m.path.c_str(), m.interface.c_str(),
                         m.member.c_str(), call->parameters.get(), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, answered, nullptr);
}

} // namespace

void with_session_bus(BusReady ready) {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<BusReady> ready(static_cast<BusReady*>(data));
        gerror_ptr error;
        auto bus = gobj<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
        (*ready)(bus.get(), bus ? std::string() : error_text(error));
      },
      new BusReady(std::move(ready))); // NOLINT(owned by the callback)
}

void call_and_forget(BusMethod method, GVariant* parameters) {
  auto call = std::make_unique<Call>();
  call->method = std::move(method);
  // Sinking keeps the parameters alive until the bus arrives; a value that is not floating gains a
  // reference instead.
  call->parameters = gvariant_ptr(g_variant_ref_sink(parameters));
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, call.release());
}

} // namespace corvane::shell
