#include "fixture.hpp"

#include <glib/gstdio.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "shell/gobj.hpp"
#include "shell/opener/opener.hpp"

namespace corvane::shell::testing {

// ---- Server ----------------------------------------------------------------------------------

Server::Server(std::string host)
    : server_(soup_server_new(nullptr, nullptr)), host_(std::move(host)) {
  soup_server_add_handler(server_, nullptr, &Server::serve, this, nullptr);
  listen();
}

Server::~Server() {
  g_object_unref(server_);
}

bool Server::listen() {
  auto address = gobj<GSocketAddress>::adopt(
      g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(port_)));
  gerror_ptr error;
  if (!soup_server_listen(server_, address.get(), SoupServerListenOptions{}, error.out()))
    return false;
  if (port_ == 0) {
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    origin_ = "http://" + host_ + ":" + std::to_string(port_);
  }
  return true;
}

void Server::stop() {
  soup_server_disconnect(server_);
}
bool Server::resume() {
  return listen();
}

void Server::page(std::string path, std::string text) {
  route(std::move(path), [text = std::move(text)](SoupServerMessage* msg) {
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                     text.size());
  });
}

void Server::route(std::string path, Handler handler) {
  routes_[std::move(path)] = std::move(handler);
}

int Server::requests(std::string_view path) const {
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void Server::clear() {
  routes_.clear();
  counts_.clear();
  reports_.clear();
}

void Server::serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                   gpointer data) noexcept {
  auto* self = static_cast<Server*>(data);
  // Frames of other sites report too: the report endpoint answers every origin.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                               "Access-Control-Allow-Origin", "*");
  if (g_strcmp0(path, "/__report") == 0) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    auto parsed = nlohmann::json::parse(std::string_view(body->data, body->length), nullptr, false);
    if (!parsed.is_discarded())
      self->reports_.push_back(std::move(parsed));
    soup_server_message_set_status(msg, 204, nullptr);
    return;
  }
  ++self->counts_[path];
  auto it = self->routes_.find(std::string_view(path));
  if (it == self->routes_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  // Copy: the handler may replace the routes.
  Handler handler = it->second;
  handler(msg);
}

std::optional<nlohmann::json> Server::wait_report(const nlohmann::json& want, double seconds) {
  std::optional<nlohmann::json> found;
  auto matches = [&](const nlohmann::json& r) {
    for (const auto& [k, v] : want.items()) {
      if (!r.contains(k) || r[k] != v)
        return false;
    }
    return true;
  };
  wait_until(
      [&] {
        for (const auto& r : reports_) {
          if (matches(r)) {
            found = r;
            return true;
          }
        }
        return false;
      },
      seconds);
  return found;
}

// ---- Pages -----------------------------------------------------------------------------------

std::string html(std::string_view body, std::string_view script, std::string_view title) {
  std::string page = "<!doctype html><meta charset='utf-8'><title>";
  page += title;
  page += "</title><script>";
  page += kReport;
  page += "</script>";
  page += body;
  page += "<script>";
  page += script;
  page += "</script>";
  return page;
}

std::string on_click(std::string_view action) {
  return "document.getElementById('b').addEventListener('click', function () { " +
         std::string(action) + " });";
}

std::string js(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

// ---- The main loop ---------------------------------------------------------------------------

bool wait_until(const std::function<bool()>& done, double seconds) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  // A tick wakes the loop, so the deadline is seen while nothing else happens.
  guint tick = g_timeout_add(
      50, +[](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

void settle(double seconds) {
  wait_until([] { return false; }, seconds);
}

std::optional<nlohmann::json> eval(WebKitWebView* view, std::string_view script) {
  struct Outcome {
    bool done = false;
    std::optional<nlohmann::json> value;
  };
  // The outcome outlives a call that times out: the engine may still answer later.
  auto* outcome = new Outcome; // NOLINT(freed by the answer, or left to the process on timeout)
  std::string body = "return (" + std::string(script) + ");";
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        auto* o = static_cast<Outcome*>(data);
        gerror_ptr error;
        auto value = gobj<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        if (value) {
          // The engine drops its script context of this process, and the context's virtual
          // machine, some seconds after the last value it handed over. That end runs through
          // libstdc++'s inline functions, which bind here to this executable's instrumented
          // copies, and their type checks cannot read the engine's objects (it is built without
          // run-time type information): the sanitizer run would stop at a report that is not
          // ours. The program's own process makes no script context, so only the test keeps
          // one, to its end.
          static JSCContext* kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value.get())));
          (void)kept;
          if (jsc_value_is_undefined(value.get())) {
            o->value = nullptr;
          } else {
            gchar_ptr text(jsc_value_to_json(value.get(), 0));
            if (text)
              o->value = nlohmann::json::parse(text.get(), nullptr, false);
          }
        }
        o->done = true;
      },
      outcome);
  if (!wait_until([&] { return outcome->done; }, 30))
    return std::nullopt;
  auto value = std::move(outcome->value);
  delete outcome; // NOLINT(answered)
  return value;
}

void click(WebKitWebView* view, double x, double y) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  if (!target)
    return;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
  int root_x = 0;
  int root_y = 0;
  gdk_window_get_origin(target, &root_x, &root_y);
  static guint32 time = 1;
  auto send = [&](GdkEventType type, guint state) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(target));
    e->button.time = time += 10;
    e->button.x = x;
    e->button.y = y;
    e->button.x_root = root_x + x;
    e->button.y_root = root_y + y;
    e->button.button = 1;
    e->button.state = state;
    gdk_event_set_device(e, pointer);
    gdk_event_set_source_device(e, pointer);
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  send(GDK_BUTTON_PRESS, 0);
  send(GDK_BUTTON_RELEASE, GDK_BUTTON1_MASK);
}

// ---- The fixture -----------------------------------------------------------------------------

namespace {

// The window that stays open between cases, so that closing a case's window does not end the
// program.
GtkWindow* resting_window() {
  Window* w = shell().app.window("rest");
  return w ? w->gtk_window() : nullptr;
}

void empty_folder(const std::string& folder) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir)
    return;
  while (const char* name = g_dir_read_name(dir)) {
    gchar_ptr path(g_build_filename(folder.c_str(), name, nullptr));
    g_remove(path.get());
  }
  g_dir_close(dir);
}

} // namespace

Shell& shell() {
  static Shell s;
  return s;
}

void ShellGtk::SetUp() {
  Shell& s = shell();
  s.commands = nullptr;
  s.policy = nullptr;
  s.allow_download = nullptr;
  s.invoked.clear();
  s.navigations.clear();
  s.elsewhere.clear();
  s.downloads_asked.clear();
  s.downloads_finished.clear();
  s.downloads_failed.clear();
  s.menu_events.clear();
  s.site->clear();
  s.other->clear();
  s.third->clear();
  std::ofstream(s.opener_log, std::ios::trunc);
  empty_folder(download_folder());
}

void ShellGtk::TearDown() {
  // Pop-ups close with the window they belong to, so the list is read again after each; dialogs
  // are the case's own.
  for (int i = 0; i < 100 && !windows().empty(); ++i)
    gtk_widget_destroy(GTK_WIDGET(windows().front()));
  EXPECT_TRUE(wait_until([] { return windows().empty() && !shell().app.has_window("main"); }, 20))
      << "a window of the case stayed open";
}

Window& ShellGtk::open(const std::string& url, std::string init_script,
                       std::vector<std::string> more_own, std::string label) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = url;
  options.title = "Corvane";
  options.init_script = std::move(init_script);
  options.own_origins = std::move(more_own);
  options.own_origins.push_back(shell().site->origin());
  options.on_navigation = [own = options.own_origins](const std::string& target) {
    Shell& s = shell();
    s.navigations.push_back(target);
    if (s.policy)
      return s.policy(target);
    // As the program judges: its own origins, and addresses without a site of their own, stay;
    // another site's web address goes to the browser.
    auto origin = web_origin(target);
    if (!origin || std::find(own.begin(), own.end(), *origin) != own.end())
      return NavigationDecision::Allow;
    if (target.rfind("http:", 0) == 0 || target.rfind("https:", 0) == 0)
      return NavigationDecision::OpenInBrowser;
    return NavigationDecision::Cancel;
  };
  // What the shell hands the browser, through the opener as the program does.
  options.open_elsewhere = [](const std::string& target) {
    shell().elsewhere.push_back(target);
    shell().app.facility<Opener>().open_url(target);
  };
  auto window = shell().app.create_window(std::move(options));
  if (!window) {
    ADD_FAILURE() << "no window: " << window.error().message;
    std::abort();
  }
  return **window;
}

std::vector<GtkWindow*> ShellGtk::windows() {
  std::vector<GtkWindow*> found;
  GtkWindow* rest = resting_window();
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (w != rest && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_visible(GTK_WIDGET(w))) {
      found.push_back(w);
    }
  }
  g_list_free(all);
  return found;
}

std::vector<std::string> ShellGtk::opened_in_browser() {
  std::vector<std::string> urls;
  std::ifstream in(shell().opener_log);
  for (std::string line; std::getline(in, line);)
    urls.push_back(line);
  return urls;
}

} // namespace corvane::shell::testing
