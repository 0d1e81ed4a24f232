// The command channel in the web process. The page's `__corvaneIpc` (a script of the program's
// in the page's own world) hands each call to a script world of the extension's, which page
// scripts cannot reach; that world adds its window's token and the caller's origin, read from
// its own view of the document, and the extension sends the call to the page's web view as a
// message of its own. The answer comes back as the message's reply and goes to the document
// that made the call, even when the frame shows another one by then. The program's notes come
// as messages too and are handed to a fixed function of the page as a value: no script text is
// made, parsed or compiled for them, nor for the person's reload.
#include "shell/web_process/channel_world.hpp"

#include <jsc/jsc.h>

#include <cstring>
#include <string>
#include <string_view>

#include "shell/web_process/channel_protocol.hpp"
#include "shell/web_process/script_call.hpp"

namespace corvane::shell::web_process {

namespace {

// The world's side, called once per main-frame document with the two native functions. Calls
// and answers cross to the page's script as events on an EventTarget that only the two scripts
// hold; they exchange it while the document starts, before any page script runs. A call is its
// number, the arguments as JSON text (which holds no line break) and the command as given,
// separated by line breaks; an answer is the number, a line break, and the program's reply. A
// pop-up's page runs the scripts of the window that opened it; pages with an opener get no
// channel.
constexpr std::string_view kWorldScript = R"JS((function (hello, call) {
  'use strict';
  if (window.opener !== null) return;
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
  // The document's origin, or its address's origin when a sandbox left the document opaque (a
  // page of the app may sandbox itself with a Content-Security-Policy).
  var origin = function () {
    return self.origin !== 'null' ? self.origin : location.origin;
  };
  var token = null;
  var waiting = [];
  // The program reads: token, origin, arguments and command, separated by line breaks.
  var send = function (id, rest) {
    call(token + '\n' + origin() + rest, function (reply) {
      link.dispatchEvent(new CustomEvent('corvane-ipc:answer', { detail: id + '\n' + reply }));
    });
  };
  // Calls wait for the window's token, which the program gives each document it shows.
  hello(function (given) {
    token = String(given);
    waiting.splice(0).forEach(function (c) { send(c[0], c[1]); });
  });
  link.addEventListener('corvane-ipc:call', function (event) {
    var text = event.detail;
    var cut = typeof text === 'string' ? text.indexOf('\n') : -1;
    if (cut < 0) return;
    event.preventDefault();
    if (token === null) {
      waiting.push([text.slice(0, cut), text.slice(cut)]);
    } else {
      send(text.slice(0, cut), text.slice(cut));
    }
  });
}))JS";

constexpr std::string_view kClosed = R"(0"channel closed")";

std::string bytes_of(JSCValue* value) {
  if (!value || !jsc_value_is_string(value))
    return {};
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

// Calls a function of the world's with one text, in the document that the function belongs to.
void answer_with(JSCValue* answer, std::string_view text) {
  JSCContext* context = jsc_value_get_context(answer);
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(context, bytes);
  g_autoptr(JSCValue) done = jsc_value_function_call(answer, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  jsc_context_clear_exception(context);
}

// Sends `message` to the page's view; the reply's text, or `otherwise` when it fails, goes to
// `answer`. A reply without text calls nothing.
void send_and_answer(WebKitWebPage* page, WebKitUserMessage* message, JSCValue* answer,
                     std::string_view otherwise) {
  struct Pending {
    JSCValue* answer;
    std::string otherwise;
  };
  auto* pending = new Pending{JSC_VALUE(g_object_ref(answer)), std::string(otherwise)};
  webkit_web_page_send_message_to_view(
      page, message, nullptr,
      [](GObject* page, GAsyncResult* result, gpointer data) noexcept {
        auto* pending = static_cast<Pending*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(WebKitUserMessage) reply =
            webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
        if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          // The page has gone with its view.
        } else if (!reply) {
          g_debug("the program did not answer the channel: %s", error ? error->message : "");
          answer_with(pending->answer, pending->otherwise);
        } else if (auto text = variant_text(webkit_user_message_get_parameters(reply))) {
          answer_with(pending->answer, *text);
        }
        g_object_unref(pending->answer);
        delete pending; // NOLINT(owned by the send's callback)
      },
      pending);
}

void on_hello(JSCValue* answer, gpointer page_id) noexcept {
  WebKitWebPage* page = page_of(page_id);
  if (!page || !jsc_value_is_function(answer))
    return;
  // Without a token its calls are refused by the program, or by the engine as unanswered.
  send_and_answer(page, webkit_user_message_new(kChannelHelloMessage, nullptr), answer, "");
}

void on_call(JSCValue* text, JSCValue* answer, gpointer page_id) noexcept {
  WebKitWebPage* page = page_of(page_id);
  if (!page || !jsc_value_is_function(answer))
    return;
  GVariant* call = text_variant(bytes_of(text));
  send_and_answer(page, webkit_user_message_new(kChannelCallMessage, call), answer, kClosed);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  if (!webkit_frame_is_main_frame(frame))
    return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context)
    return;
  gpointer page_id =
      reinterpret_cast<gpointer>(static_cast<guintptr>(webkit_web_page_get_id(page)));
  g_autoptr(JSCValue) hello = jsc_value_new_function(
      context, nullptr, G_CALLBACK(on_hello), page_id, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) call =
      jsc_value_new_function(context, nullptr, G_CALLBACK(on_call), page_id, nullptr, G_TYPE_NONE,
                             2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) install =
      jsc_context_evaluate(context, kWorldScript.data(), static_cast<gssize>(kWorldScript.size()));
  if (install && jsc_value_is_function(install)) {
    g_autoptr(JSCValue) done =
        jsc_value_function_call(install, JSC_TYPE_VALUE, hello, JSC_TYPE_VALUE, call, G_TYPE_NONE);
  }
  jsc_context_clear_exception(context);
}

// The main frame's context of the page's own world.
JSCContext* page_context(WebKitWebPage* page) {
  // Deprecated for pages whose frames may live in other processes, which this engine's pages
  // are not: the main frame is always here.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return frame ? webkit_frame_get_js_context_for_script_world(frame,
                                                              webkit_script_world_get_default())
               : nullptr;
}

void reload(WebKitWebPage* page) {
  g_autoptr(JSCContext) context = page_context(page);
  if (!context)
    return;
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  g_autoptr(JSCValue) location = jsc_value_object_get_property(global, "location");
  if (location && jsc_value_is_object(location)) {
    g_autoptr(JSCValue) done = jsc_value_object_invoke_method(location, "reload", G_TYPE_NONE);
  }
  jsc_context_clear_exception(context);
}

// Calls the page's function `name` with the value of `json`, in the main frame's page world,
// as `window[name] && window[name](value)` would.
void hand_note(WebKitWebPage* page, const char* name, const std::string& json) {
  g_autoptr(JSCContext) context = page_context(page);
  if (!context)
    return;
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  g_autoptr(JSCValue) function = jsc_value_object_get_property(global, name);
  if (function && jsc_value_is_function(function)) {
    g_autoptr(JSCValue) value = jsc_value_new_from_json(context, json.c_str());
    if (value) {
      g_autoptr(JSCValue) done =
          jsc_value_object_invoke_method(global, name, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    }
  }
  if (JSCException* exception = jsc_context_get_exception(context))
    g_debug("a note's function failed: %s", jsc_exception_get_message(exception));
  jsc_context_clear_exception(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, kReloadMessage) == 0) {
    reload(page);
    return TRUE;
  }
  if (std::strcmp(name, kChannelNoteMessage) != 0)
    return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(say)"))) {
    const char* hook = nullptr;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get(params, "(&s@ay)", &hook, &bytes);
    hand_note(page, hook, std::string(variant_text(bytes).value_or("")));
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(kChannelNoteMessage, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

void serve_channel(WebKitWebExtension* extension) {
  g_signal_connect(own_world(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

} // namespace corvane::shell::web_process
