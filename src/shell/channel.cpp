#include "shell/channel.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/channel_host.hpp"
#include "shell/gobj.hpp"
#include "shell/web_process/channel_protocol.hpp"

namespace corvane::shell {

namespace {

// The page side. Calls and answers travel as events on an EventTarget that only this script and
// the shell's world hold: the two exchange it while the document starts, before any page script
// runs, so page scripts can neither see the calls nor answer them, and no network request is made
// that a Content-Security-Policy could block or report. Built-ins are captured for the same
// reason. A call is one text: its number, the arguments as JSON text (which never holds a line
// break) and the command as given, separated by line breaks. An answer is the call's number, a
// line break, "1" or "0" for success or failure, and the value as JSON text; a failure's value is
// the page's rejection.
constexpr std::string_view kChannelScript = R"JS((function () {
  'use strict';
  if (window.__corvaneIpc) return;
  var doc = document;
  var on = EventTarget.prototype.addEventListener;
  var off = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var Defer = Promise;
  var text = String;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var link = null;
  var waiting = Object.create(null);
  var next = 0;
  var answered = function (event) {
    var answer = event.detail;
    var cut = answer.indexOf('\n');
    var id = answer.slice(0, cut);
    var settle = waiting[id];
    if (!settle) return;
    delete waiting[id];
    settle[answer.charAt(cut + 1) === '1' ? 0 : 1](parse(answer.slice(cut + 2)));
  };
  var take = function (event) {
    if (link || !event.relatedTarget) return;
    link = event.relatedTarget;
    event.preventDefault();
    off.call(doc, 'corvane-ipc:offer', take, true);
    on.call(link, 'corvane-ipc:answer', answered);
  };
  on.call(doc, 'corvane-ipc:offer', take, true);
  if (!link) dispatch.call(doc, new Custom('corvane-ipc:ask'));
  var invoke = function (command, args) {
    return new Defer(function (resolve, reject) {
      var id = text(++next);
      var call = id + '\n' + stringify(args === undefined ? {} : args) + '\n' + text(command);
      waiting[id] = [resolve, reject];
      var event = new Custom('corvane-ipc:call', { detail: call, cancelable: true });
      // The shell's world takes a call by cancelling its event; an untaken one can never settle.
      if (!link || dispatch.call(link, event)) {
        delete waiting[id];
        reject('channel closed');
      }
    });
  };
  Object.defineProperty(window, '__corvaneIpc', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();)JS";

// What answering a call needs: the message to reply to, touched on the main thread only.
struct ReplySlot {
  gobj<WebKitUserMessage> message;

  void answer(const std::string& text) const {
    webkit_user_message_send_reply(
        message.get(),
        webkit_user_message_new(web_process::kChannelCallMessage, web_process::text_variant(text)));
  }
  // Tells the page that no answer will come.
  void withdraw() const {
    webkit_user_message_send_reply(
        message.get(), webkit_user_message_new(web_process::kChannelCallMessage, nullptr));
  }
};

// Runs `fn` on the main thread, now when already there.
void on_main(const AppHandle& app, std::function<void()> fn) {
  if (app.on_main_thread()) {
    fn();
  } else {
    app.post(std::move(fn));
  }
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

} // namespace

std::string_view channel_script() noexcept {
  return kChannelScript;
}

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
  AppHandle app;
  std::shared_ptr<ReplySlot> slot; // handed to the main thread to answer or to let go
  std::atomic<bool> settled{false};

  ~Pending() {
    if (slot)
      on_main(app, [slot = std::move(slot)] { slot->withdraw(); });
  }

  void settle(bool ok, const std::string& body) {
    if (settled.exchange(true))
      return;
    std::string text = (ok ? "1" : "0") + body;
    on_main(app, [slot = std::move(slot), text = std::move(text)] { slot->answer(text); });
  }
};

Responder::~Responder() {
  if (pending_)
    pending_->settle(false, nlohmann::json("channel closed").dump());
}

void Responder::resolve(nlohmann::json value) {
  // Text that is not UTF-8 (a file name, a system message) must not throw here: it is replaced.
  if (auto p = std::move(pending_))
    p->settle(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_json_text(std::string json_text) {
  if (auto p = std::move(pending_))
    p->settle(true, json_text);
}

void Responder::reject(std::string message) {
  if (auto p = std::move(pending_))
    p->settle(false, nlohmann::json(std::move(message))
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::abandon() noexcept {
  if (pending_)
    pending_->settled = true;
  pending_.reset();
}

Responder page_responder(const AppHandle& app, WebKitUserMessage* message) {
  auto slot = std::make_shared<ReplySlot>();
  slot->message = gobj<WebKitUserMessage>::retain(message);
  auto pending = std::make_shared<Responder::Pending>();
  pending->app = app;
  pending->slot = std::move(slot);
  return Responder(std::move(pending));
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

std::optional<ChannelCall> split_channel_message(std::string_view message) {
  size_t cuts[3];
  size_t from = 0;
  for (auto& cut : cuts) {
    cut = message.find('\n', from);
    if (cut == std::string_view::npos)
      return std::nullopt;
    from = cut + 1;
  }
  auto part = [&](size_t begin, size_t end) {
    return std::string(message.substr(begin, end - begin));
  };
  return ChannelCall{part(0, cuts[0]), part(cuts[0] + 1, cuts[1]),
                     std::string(message.substr(cuts[2] + 1)), part(cuts[1] + 1, cuts[2])};
}

std::optional<ChannelCall> channel_call_of(GVariant* parameters) {
  auto text = web_process::variant_text(parameters);
  return text ? split_channel_message(*text) : std::nullopt;
}

} // namespace corvane::shell
