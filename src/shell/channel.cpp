#include "shell/channel.hpp"

#include <libsoup/soup.h>

#include <atomic>

#include "shell/app_impl.hpp"
#include "url/text.hpp"

namespace corvane::shell {

namespace {

// The page side. `fetch` is captured once so a page that replaces it cannot see the calls;
// results arrive as JSON, failures as a JSON string with a non-2xx status.
constexpr std::string_view kChannelScript = R"JS((function () {
  if (window.__corvaneIpc) return;
  var fetch = window.fetch.bind(window);
  var parse = function (t) { if (t === '') return null; try { return JSON.parse(t); } catch (e) { return t; } };
  var invoke = function (command, args) {
    return fetch('corvane-ipc://localhost/' + encodeURIComponent(String(command)), {
      method: 'POST', cache: 'no-store', credentials: 'omit',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
      body: JSON.stringify(args === undefined ? {} : args)
    }).then(function (r) {
      return r.text().then(function (t) { var v = parse(t); if (r.ok) return v; throw v; });
    }, function (e) { throw String(e && e.message || e); });
  };
  Object.defineProperty(window, '__corvaneIpc', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();)JS";

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

void finish(WebKitURISchemeRequest* request, const std::string& origin, bool ok,
            const std::string& body) {
  auto bytes = gbytes_ptr(g_bytes_new(body.data(), body.size()));
  auto stream = gobj<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = gobj<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), ok ? 200 : 400, ok ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only the calling origin may read the answer.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              origin.empty() ? "null" : origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The code unit of a \uXXXX escape at `at` (which points at the backslash), or -1.
int escaped_unit(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
    return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0)
      return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

}  // namespace

std::string_view channel_script() noexcept { return kChannelScript; }

std::string replace_lone_surrogates(std::string json) {
  if (json.find("\\u") == std::string::npos)
    return json;
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size();) {
    char c = json[i];
    if (!in_string || c != '\\') {
      if (c == '"')
        in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    int unit = escaped_unit(json, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      // Any other escape, copied whole so that an escaped quote or backslash stays one.
      size_t n = unit < 0 ? 2 : 6;
      out.append(json, i, n);
      i += n;
      continue;
    }
    int next = unit <= 0xDBFF ? escaped_unit(json, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      out.append(json, i, 12);
      i += 12;
    } else {
      out += "\\uFFFD";
      i += 6;
    }
  }
  return out;
}

struct Responder::Pending {
  gobj<WebKitURISchemeRequest> request;
  std::string origin;
  AppHandle app;
  std::atomic<bool> settled{false};

  void settle(bool ok, std::string body) {
    if (settled.exchange(true)) return;
    auto req = request;
    auto org = origin;
    auto run = [req, org, ok, body = std::move(body)] { finish(req.get(), org, ok, body); };
    if (app.on_main_thread()) {
      run();
    } else {
      app.post(std::move(run));
    }
  }
};

Responder::~Responder() {
  if (pending_) pending_->settle(false, nlohmann::json("channel closed").dump());
}

void Responder::resolve(nlohmann::json value) {
  // Text that is not UTF-8 (a file name, a system message) must not throw here: it is replaced.
  if (auto p = std::move(pending_))
    p->settle(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_json_text(std::string json_text) {
  if (auto p = std::move(pending_)) p->settle(true, std::move(json_text));
}

void Responder::reject(std::string message) {
  if (auto p = std::move(pending_)) p->settle(false, nlohmann::json(std::move(message)).dump(
                                                         -1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace));
}

void Responder::abandon() noexcept {
  if (pending_) pending_->settled = true;
  pending_.reset();
}

Result<std::string> Invocation::string_arg(std::string_view key) const {
  auto it = args_.find(key);
  std::string where = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
  if (!args_.is_object() || it == args_.end()) {
    return fail(where + "command " + command_ + " missing required key " + std::string(key));
  }
  if (!it->is_string()) {
    return fail(where + "invalid type: " + std::string(it->type_name()) + ", expected a string");
  }
  return it->get<std::string>();
}

void App::handle_channel_request(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<Responder::Pending>();
  pending->request = gobj<WebKitURISchemeRequest>::retain(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  pending->origin = origin ? origin : "";
  pending->app = handle();
  Responder responder(pending);

  // The window is the one whose web view made the request, the origin the one the engine put
  // in the request: neither can be set by page script.
  std::string label;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  for (auto& [l, slot] : windows) {
    if (slot.window && slot.window->web_view() == view) label = l;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Every byte of the name counts, NUL included: the refusal names it as it was sent.
  std::string command = url::percent_decode(path && *path == '/' ? path + 1 : "");

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    responder.reject("Command " + command + " not allowed by ACL");
    return;
  }
  if (auto allowed = config.permissions.check(command, label, pending->origin); !allowed) {
    responder.reject(allowed.error().message);
    return;
  }
  auto args = nlohmann::json::parse(replace_lone_surrogates(read_body(request)), nullptr, false);
  if (args.is_discarded()) {
    responder.reject("invalid args for command `" + command + "`: not JSON");
    return;
  }
  Invocation inv(handle(), command, std::move(args), label, pending->origin, std::move(responder));
  bool known = commands && commands(inv);
  if (!known) inv.responder().reject("command " + command + " not found");
}

}  // namespace corvane::shell
