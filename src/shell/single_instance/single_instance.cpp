#include "shell/single_instance/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <thread>

#include "shell/gobj.hpp"
#include "shell/url_scheme/url_scheme.hpp"

namespace corvane::shell {

namespace {

using context_ptr = gmaincontext_ptr;
using loop_ptr = gmainloop_ptr;
using node_ptr = gdbusnodeinfo_ptr;

// The interface name has to equal kSingleInstanceInterface, which hand_over() calls, and the
// arguments "as" and "s" make up the "(ass)" that both sides use.
constexpr const char* kIntrospection = "<node>"
                                       "  <interface name='org.SingleInstance.DBus'>"
                                       "    <method name='ExecuteCallback'>"
                                       "      <arg name='argv' type='as' direction='in'/>"
                                       "      <arg name='cwd' type='s' direction='in'/>"
                                       "    </method>"
                                       "  </interface>"
                                       "</node>";

// The bus's own replies to RequestName.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;

gobj<GDBusConnection> connect_session(const std::string& address) {
  return gobj<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

gvariant_ptr call_bus(GDBusConnection* conn, const char* method, GVariant* args,
                      const char* reply_type) {
  return gvariant_ptr(g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

} // namespace

// Everything tied to one bus connection. init() fills it on its caller's thread; once the bus
// thread runs, serve() uses conn, app and on_second_launch from there, so stop() joins that thread
// before it closes or clears them.
struct SingleInstance::Server {
  AppHandle app;
  // Points into the owning SingleInstance, whose destructor calls shutdown() first, so the
  // callback outlives the thread.
  const SecondLaunch* on_second_launch = nullptr;
  std::string bus_name;
  gobj<GDBusConnection> conn;
  node_ptr node;
  guint registration = 0;
  bool owns_name = false;
  context_ptr context{g_main_context_new()};
  // Built from context, so it has to stay declared after it.
  loop_ptr loop{g_main_loop_new(context.get(), FALSE)};
  std::thread thread;

  void serve(GDBusMethodInvocation* invocation, const char* sender, GVariant* params);
  void stop() noexcept;
};

namespace {

void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                    gpointer data) noexcept {
  if (g_strcmp0(method, "ExecuteCallback") != 0 ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    return;
  }
  static_cast<SingleInstance::Server*>(data)->serve(invocation, sender, params);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

} // namespace

void SingleInstance::Server::serve(GDBusMethodInvocation* invocation, const char* sender,
                                   GVariant* params) {
  // The name is public on the session bus: only this user's own processes may hand a command
  // line over, since it can start a sign-in and bring the window forward.
  gvariant_ptr uid(
      call_bus(conn.get(), "GetConnectionUnixUser", g_variant_new("(s)", sender), "(u)"));
  guint32 sender_uid = 0;
  if (uid)
    g_variant_get(uid.get(), "(u)", &sender_uid);
  if (!uid || sender_uid != static_cast<guint32>(getuid())) {
    g_dbus_method_invocation_return_error_literal(
        invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "only the same user may hand over");
    return;
  }
  // A command line is taken only while the program can still act on it, and holds the program
  // open until it has (a sign-in it starts holds it on). Once the program has begun to end, the
  // sender learns so and becomes the instance itself: a link it reported handed over is never
  // dropped.
  KeepAlive alive = app.keep_alive();
  if (!alive) {
    g_dbus_method_invocation_return_dbus_error(invocation, kEndingError, "the instance is ending");
    return;
  }
  std::vector<std::string> argv;
  g_autoptr(GVariantIter) iter = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(params, "(as&s)", &iter, &cwd);
  const gchar* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg))
    argv.emplace_back(arg);
  std::string dir = cwd;

  if (auto* links = app.try_facility<UrlScheme>())
    links->detect(argv);
  if (*on_second_launch)
    (*on_second_launch)(app, std::move(argv), std::move(dir));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Each step checks what was set up, so this also clears a server that init() abandons halfway. The
// name goes first: from then on new launches find no owner, rather than an object being taken
// down.
void SingleInstance::Server::stop() noexcept {
  if (owns_name) {
    gvariant_ptr r(
        call_bus(conn.get(), "ReleaseName", g_variant_new("(s)", bus_name.c_str()), "(u)"));
    owns_name = false;
  }
  if (registration) {
    g_dbus_connection_unregister_object(conn.get(), registration);
    registration = 0;
  }
  if (thread.joinable()) {
    g_main_loop_quit(loop.get());
    thread.join();
  }
  if (conn)
    g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
  app = AppHandle();
}

SingleInstance::SingleInstance(SecondLaunch on_second_launch)
    : on_second_launch_(std::move(on_second_launch)) {}

SingleInstance::~SingleInstance() {
  SingleInstance::shutdown();
}

Status SingleInstance::init(const AppHandle& app) {
  std::string bus_name = single_instance_bus_name(app.config().identifier);
  std::string path = single_instance_object_path(bus_name);

  // Without a session bus the program runs unprotected; nothing is reported.
  std::string address = session_bus_address();
  if (address.empty()) {
    g_debug("no session bus: this instance runs alone");
    return {};
  }
  auto server = std::make_unique<Server>();
  server->app = app;
  server->on_second_launch = &on_second_launch_;
  server->bus_name = bus_name;
  server->conn = connect_session(address);
  if (!server->conn) {
    g_debug("the session bus did not accept a connection: this instance runs alone");
    return {};
  }

  server->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  // Calls are dispatched in the thread-default context at registration, which is the bus
  // thread's own: hand-overs never wait for the main loop, which may not run yet.
  g_main_context_push_thread_default(server->context.get());
  server->registration = g_dbus_connection_register_object(server->conn.get(), path.c_str(),
                                                           server->node->interfaces[0], &kVTable,
                                                           server.get(), nullptr, nullptr);
  g_main_context_pop_thread_default(server->context.get());
  if (!server->registration) {
    g_debug("the hand-over object could not be registered: this instance runs alone");
    server->stop();
    return {};
  }

  // An instance that is ending gives the name back soon: the name is asked for again then, so
  // the launch that found it ending runs as the instance and acts on its own command line.
  constexpr int kAttempts = 3;
  guint32 answer = 0;
  HandOver handed = HandOver::NoInstance;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    gvariant_ptr reply(call_bus(server->conn.get(), "RequestName",
                                g_variant_new("(su)", bus_name.c_str(), kDoNotQueue), "(u)"));
    answer = 0;
    if (reply)
      g_variant_get(reply.get(), "(u)", &answer);
    if (answer == kPrimaryOwner) {
      server->owns_name = true;
      GMainContext* ctx = server->context.get();
      GMainLoop* loop = server->loop.get();
      server->thread = std::thread([ctx, loop] {
        g_main_context_push_thread_default(ctx);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(ctx);
      });
      server_ = std::move(server);
      return {};
    }
    if (answer != kExists)
      break;
    handed = hand_over(address, bus_name, app.args());
    if (handed != HandOver::NoInstance)
      break;
  }
  server->stop();
  server.reset();
  if (answer == kExists && (handed == HandOver::Delivered || handed == HandOver::Undelivered))
    app.terminate(0);
  if (answer == kExists && handed == HandOver::Ending)
    return fail("a instância em execução não terminou de fechar");
  // A name held by another user's process gets nothing from this launch, which then runs on its
  // own, as without a session bus, so the user's sign-in still goes through.
  g_debug("the instance name is not ours (answer %u): this instance runs alone", answer);
  return {};
}

void SingleInstance::shutdown() noexcept {
  if (server_) {
    server_->stop();
    server_.reset();
  }
}

} // namespace corvane::shell
