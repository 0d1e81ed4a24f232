#include "shell/channel.hpp"

#include <jsc/jsc.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/app_impl.hpp"

namespace corvane::shell {

namespace {

// The private script world and the message handler that lives only in it.
constexpr char kWorld[] = "corvane-channel";
constexpr char kHandler[] = "corvaneIpc";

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

// The shell's side in the page, in the private world: page scripts cannot reach its objects, its
// message handler or its view of the document. It adds the caller's origin, read from its own
// document at the moment of the call: the document's origin, or its address's origin when a
// sandbox left the document opaque (a page of the app may sandbox itself with a
// Content-Security-Policy). It runs in the top document only; frames get no channel of their own.
constexpr std::string_view kWorldScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.corvaneIpc;
  if (!handler) return;
  var doc = document;
  var link = new EventTarget();
  var offer = function () {
    return !doc.dispatchEvent(new FocusEvent('corvane-ipc:offer',
                                             { relatedTarget: link, cancelable: true }));
  };
  // Whichever of the two scripts starts second completes the exchange.
  if (!offer()) {
    var ask = function () {
      if (offer()) doc.removeEventListener('corvane-ipc:ask', ask, true);
    };
    doc.addEventListener('corvane-ipc:ask', ask, true);
  }
  var origin = function () {
    return self.origin !== 'null' ? self.origin : location.origin;
  };
  link.addEventListener('corvane-ipc:call', function (event) {
    var call = event.detail;
    var cut = typeof call === 'string' ? call.indexOf('\n') : -1;
    if (cut < 0) return;
    event.preventDefault();
    var id = call.slice(0, cut);
    var answer = function (text) {
      link.dispatchEvent(new CustomEvent('corvane-ipc:answer', { detail: id + '\n' + text }));
    };
    // The program reads: origin, line break, arguments, line break, command.
    handler.postMessage(origin() + call.slice(cut)).then(function (reply) {
      // No text: the program is restarting and will not answer.
      if (typeof reply === 'string') answer(reply);
    }, function (error) {
      answer('0' + JSON.stringify(String(error && error.message || error)));
    });
  });
})();)JS";

void unref_reply(WebKitScriptMessageReply* reply) noexcept {
  webkit_script_message_reply_unref(reply);
}

// What answering a message needs; the engine's objects are touched on the main thread only.
struct ReplySlot {
  unique_handle<WebKitScriptMessageReply, unref_reply> reply;
  gobj<JSCContext> context;

  void answer(const std::string& text) const {
    gbytes_ptr bytes(g_bytes_new(text.data(), text.size()));
    auto value = gobj<JSCValue>::adopt(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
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

std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value))
    return {};
  gbytes_ptr bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr;
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

struct ChannelContext {
  std::weak_ptr<App> app;
  std::string label;
};

void free_channel_context(gpointer data, GClosure*) noexcept {
  delete static_cast<ChannelContext*>(data);
}

} // namespace

std::string_view channel_script() noexcept {
  return kChannelScript;
}
std::string_view channel_world_script() noexcept {
  return kWorldScript;
}

struct Responder::Pending {
  AppHandle app;
  std::shared_ptr<ReplySlot> slot; // handed to the main thread to answer or to let go
  std::atomic<bool> settled{false};

  ~Pending() {
    if (slot)
      on_main(app, [slot = std::move(slot)] {});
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
  if (auto p = std::move(pending_))
    p->settle(true, value.dump());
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
  auto first = message.find('\n');
  if (first == std::string_view::npos)
    return std::nullopt;
  auto second = message.find('\n', first + 1);
  if (second == std::string_view::npos)
    return std::nullopt;
  return ChannelCall{std::string(message.substr(0, first)), std::string(message.substr(second + 1)),
                     std::string(message.substr(first + 1, second - first - 1))};
}

void App::handle_channel_call(const std::string& label, const ChannelCall& call,
                              Responder responder) {
  const std::string& command = call.command;
  if (auto allowed = config.permissions.check(command, label, call.origin); !allowed) {
    responder.reject(allowed.error().message);
    return;
  }
  auto args = nlohmann::json::parse(call.args, nullptr, false);
  if (args.is_discarded()) {
    responder.reject("invalid args for command `" + command + "`: not JSON");
    return;
  }
  Invocation inv(handle(), command, std::move(args), label, call.origin, std::move(responder));
  bool known = commands && commands(inv);
  if (!known)
    inv.responder().reject("command " + command + " not found");
}

void App::attach_channel(WebKitUserContentManager* content, const std::string& label) {
  for (auto [source, world] : {std::pair{channel_world_script(), kWorld},
                               std::pair{channel_script(), static_cast<const char*>(nullptr)}}) {
    std::string text(source);
    auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    auto* script = world ? webkit_user_script_new_for_world(text.c_str(), frames, when, world,
                                                            nullptr, nullptr)
                         : webkit_user_script_new(text.c_str(), frames, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The window is the one whose content manager received the message: each web view the shell
  // creates has its own, so a message cannot come from another window's pages.
  auto* context = new ChannelContext{weak_from_this(), label}; // NOLINT(freed by the closure)
  std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect_data(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) noexcept -> gboolean {
        auto* ctx = static_cast<ChannelContext*>(data);
        auto slot = std::make_shared<ReplySlot>();
        slot->reply.reset(webkit_script_message_reply_ref(reply));
        slot->context = gobj<JSCContext>::retain(jsc_value_get_context(message));
        auto app = ctx->app.lock();
        if (!app) {
          slot->answer(R"(0"channel closed")");
          return TRUE;
        }
        auto pending = std::make_shared<Responder::Pending>();
        pending->app = app->handle();
        pending->slot = std::move(slot);
        Responder responder(std::move(pending));
        // Written by the shell's own world; anything else is refused as a nameless command.
        auto call = split_channel_message(text_of(message)).value_or(ChannelCall{});
        app->handle_channel_call(ctx->label, call, std::move(responder));
        return TRUE;
      }),
      context, free_channel_context, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
}

} // namespace corvane::shell
