#include "release_server.hpp"

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace corvane::testing {

struct ReleaseServer::State {
  Options options;
  std::filesystem::path tls_dir;
  // True only when start() made the directory itself; the destructor then deletes it, while a
  // directory given by the caller stays.
  bool own_tls_dir = false;
  TlsFiles tls;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  uint16_t port = 0;

  // Guards the fields below, which handlers and the test thread share. Those above are set up by
  // start() and need no lock.
  std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Route> routes;
  LengthMode length = LengthMode::Normal;
  std::vector<SeenRequest> seen;

  // Waits until the server stops, so a stalled transfer ends only when the client gives up.
  void wait_for_stop() {
    std::unique_lock lock(mutex);
    stopping_cv.wait_for(lock, std::chrono::minutes(10), [&] { return stopping; });
  }
};

namespace {

// Sends `body` through a provider, honouring the stall and cut points of the route.
template <class Sink>
bool send_piece(const std::string& body, size_t offset, size_t length, const Route& route,
                Sink& sink, ReleaseServer::State& state) {
  // With a 1000-byte body and stall_after 300, the call at offset 0 writes 300 bytes; the call at
  // 300 waits for the stop, then returns false, which makes httplib drop the connection. With
  // cut_after 300 instead, the second call returns false at once. If both are set, the smaller one
  // takes effect.
  size_t end = std::min(body.size(), offset + length);
  size_t limit = body.size();
  if (route.stall_after)
    limit = std::min(limit, *route.stall_after);
  if (route.cut_after)
    limit = std::min(limit, *route.cut_after);
  if (offset >= limit) {
    if (route.stall_after && offset >= *route.stall_after)
      state.wait_for_stop();
    return false;
  }
  end = std::min(end, limit);
  return sink.write(body.data() + offset, end - offset);
}

void serve_body(httplib::Response& res, std::shared_ptr<const std::string> body, Route route,
                LengthMode mode, ReleaseServer::State& state) {
  // The provider runs after the handler has returned, so it shares ownership of the route and
  // body. The state is only referenced: the destructor joins the server thread before freeing it.
  auto shared_route = std::make_shared<Route>(std::move(route));
  const std::string type = shared_route->content_type;
  if (mode == LengthMode::Normal) {
    res.set_content_provider(
        shared_route->announced_length.value_or(body->size()), type,
        [body, shared_route, &state](size_t offset, size_t length, httplib::DataSink& sink) {
          return send_piece(*body, offset, std::min<size_t>(length, 256 * 1024), *shared_route,
                            sink, state);
        });
    return;
  }
  if (mode == LengthMode::Zero)
    res.set_header("Content-Length", "0");
  res.set_chunked_content_provider(
      type, [body, shared_route, &state](size_t offset, httplib::DataSink& sink) {
        // done() sends the closing chunk. This test comes before send_piece, so a stall or cut
        // point at or past the body's end has no effect in chunked mode.
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return send_piece(*body, offset, 256 * 1024, *shared_route, sink, state);
      });
}

// Streams a file from disk so that large packages are never held in the server's memory.
void serve_file(httplib::Response& res, const std::filesystem::path& path, LengthMode mode) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code ec;
  auto size = static_cast<size_t>(std::filesystem::file_size(path, ec));
  auto read_at = [in](size_t offset, size_t length, httplib::DataSink& sink) {
    std::string buffer(std::min<size_t>(length, 1024 * 1024), '\0');
    // A short read leaves the stream in a failed state, in which seekg does nothing, so the flags
    // are cleared before each seek.
    in->clear();
    in->seekg(static_cast<std::streamoff>(offset));
    in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<size_t>(in->gcount());
    // Reading nothing returns false and ends the transfer, instead of being called again at the
    // same offset.
    return got > 0 && sink.write(buffer.data(), got);
  };
  const char* type = "application/octet-stream";
  if (path.extension() == ".json")
    type = "application/json";
  if (mode == LengthMode::Normal) {
    res.set_content_provider(size, type, read_at);
    return;
  }
  if (mode == LengthMode::Zero)
    res.set_header("Content-Length", "0");
  res.set_chunked_content_provider(type, [read_at, size](size_t offset, httplib::DataSink& sink) {
    if (offset >= size) {
      sink.done();
      return true;
    }
    return read_at(offset, size - offset, sink);
  });
}

} // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Header names ignore case. The size check comes first because std::equal would otherwise read
    // past a shorter `name`.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(a) == std::tolower(b);
        }))
      return v;
  }
  return std::nullopt;
}

ReleaseServer::ReleaseServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<ReleaseServer>> ReleaseServer::start(Options options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->length = options.length;
  if (options.tls_dir.empty()) {
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the name of the
    // created directory.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "release-server-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      return fail("cannot create a directory for the certificates");
    state->tls_dir = pattern;
    state->own_tls_dir = true;
  } else {
    state->tls_dir = options.tls_dir;
  }
  auto tls = make_tls_files(state->tls_dir);
  if (!tls)
    return std::move(tls).error();
  state->tls = tls.value();
  state->server = std::make_unique<httplib::SSLServer>(state->tls.server_cert.c_str(),
                                                       state->tls.server_key.c_str());
  if (!state->server->is_valid())
    return fail("the TLS server could not load its certificate");
  // The handshake has to finish within the read timeout. A sanitizer build on a busy machine can
  // take seconds between connecting and its first TLS record (loading the TLS module and the
  // trust store), more than the library's 5 s.
  state->server->set_read_timeout(60, 0);

  // Moving the unique_ptr into the ReleaseServer below does not move the State, so this pointer
  // stays valid for the handler and the thread.
  State* s = state.get();
  state->server->Get(".*", [s](const httplib::Request& req, httplib::Response& res) {
    Route route;
    bool routed = false;
    LengthMode mode;
    {
      // Only the bookkeeping happens under the lock. The copies let a test change routes during a
      // transfer, and wait_for_stop() can take the same mutex later. Requests that end in 404 are
      // recorded too.
      std::lock_guard lock(s->mutex);
      SeenRequest seen{req.path, {}};
      for (const auto& [name, value] : req.headers)
        seen.headers.emplace_back(name, value);
      s->seen.push_back(std::move(seen));
      if (auto it = s->routes.find(req.path); it != s->routes.end()) {
        route = it->second;
        routed = true;
      }
      mode = s->length;
    }
    if (routed) {
      res.status = route.status;
      for (const auto& [name, value] : route.headers)
        res.set_header(name, value);
      // 204 and 304 carry no body in HTTP, and an empty body without a stall needs no provider:
      // status and headers are the whole answer.
      if (route.status == 204 || route.status == 304 || (route.body.empty() && !route.stall_after))
        return;
      auto body = std::make_shared<const std::string>(std::move(route.body));
      serve_body(res, std::move(body), std::move(route), mode, *s);
      return;
    }
    // The leading slash must go, or root / path would discard the root. Normalising turns
    // "/a/../b" into "b", while "/a/../../b" becomes "../b" and gets 404.
    std::filesystem::path relative =
        std::filesystem::path(req.path).relative_path().lexically_normal();
    if (s->options.root.empty() || relative.empty() || *relative.begin() == "..") {
      res.status = 404;
      return;
    }
    std::filesystem::path file = s->options.root / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      res.status = 404;
      return;
    }
    res.status = 200;
    serve_file(res, file, mode);
  });

  // A failed bind gives -1 on both branches, so one check below covers them.
  int port = options.port
                 ? (state->server->bind_to_port("127.0.0.1", options.port) ? options.port : -1)
                 : state->server->bind_to_any_port("127.0.0.1");
  if (port <= 0)
    return fail("cannot bind the server port");
  state->port = static_cast<uint16_t>(port);
  // The socket already listens, so clients may connect before the accept loop runs.
  state->thread = std::thread([s] { s->server->listen_after_bind(); });
  return std::unique_ptr<ReleaseServer>(new ReleaseServer(std::move(state)));
}

// The flag is set under the lock so that a waiter cannot miss the notification. Stalled providers
// must wake first, because the accept loop's thread waits for its workers and the join would hang
// on them.
ReleaseServer::~ReleaseServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_cv.notify_all();
  state_->server->stop();
  if (state_->thread.joinable())
    state_->thread.join();
  if (state_->own_tls_dir) {
    std::error_code ec;
    std::filesystem::remove_all(state_->tls_dir, ec);
  }
}

uint16_t ReleaseServer::port() const noexcept {
  return state_->port;
}

std::string ReleaseServer::url(std::string_view path) const {
  return "https://localhost:" + std::to_string(state_->port) + std::string(path);
}

const std::filesystem::path& ReleaseServer::ca_file() const noexcept {
  return state_->tls.ca_cert;
}

// Replaces any earlier route for the path as a whole; answers already under way keep their copy.
void ReleaseServer::set_route(const std::string& path, Route route) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = std::move(route);
}

// Takes no lock itself: set_route() does, and the mutex is not recursive.
void ReleaseServer::set_redirect(const std::string& path, const std::string& location, int status) {
  Route route;
  route.status = status;
  route.headers.emplace_back("Location", location);
  set_route(path, std::move(route));
}

void ReleaseServer::set_length_mode(LengthMode mode) {
  std::lock_guard lock(state_->mutex);
  state_->length = mode;
}

// Returns a copy, in the order in which the handlers took the lock.
std::vector<SeenRequest> ReleaseServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

} // namespace corvane::testing
