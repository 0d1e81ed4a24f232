#include "shell/channel_host.hpp"

#include <sys/random.h>

#include <utility>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"

namespace corvane::shell {

namespace {

// The private script world and the message handler that lives only in it.
constexpr char kWorld[] = "corvane-channel";
constexpr char kHandler[] = "corvaneIpc";

std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value))
    return {};
  gbytes_ptr bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr;
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

// A token that no page can guess or read: 128 random bits.
std::string new_token() {
  unsigned char bytes[16];
  gsize filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0)
      filled += static_cast<gsize>(n);
  }
  std::string token;
  for (unsigned char b : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

} // namespace

void ChannelHost::hand_out_tokens() {
  for (const auto& [label, slot] : app_.windows) {
    if (!slot.window)
      continue;
    auto it = tokens_.find(label);
    std::string token = !slot.is_popup() && it != tokens_.end() ? it->second : "";
    std::string script =
        "window.__corvaneToken && window.__corvaneToken(" + nlohmann::json(token).dump() + ")";
    webkit_web_view_evaluate_javascript(slot.window->web_view(), script.c_str(),
                                        static_cast<gssize>(script.size()), kWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

std::string ChannelHost::window_of_token(const std::string& token) const {
  if (token.empty())
    return {};
  for (const auto& [label, t] : tokens_) {
    if (t == token)
      return label;
  }
  return {};
}

void ChannelHost::handle_call(const ChannelCall& call, Responder responder) {
  std::string label = window_of_token(call.token);
  const std::string& command = call.command;
  auto handler = app_.commands.admit(command, label, call.origin);
  if (!handler) {
    responder.reject(handler.error().message);
    return;
  }
  auto args = nlohmann::json::parse(replace_lone_surrogates(call.args), nullptr, false);
  if (args.is_discarded()) {
    responder.reject("invalid args for command `" + command + "`: not JSON");
    return;
  }
  Invocation inv(app_.handle(), command, std::move(args), label, call.origin, std::move(responder));
  (**handler)(inv);
}

void ChannelHost::add_scripts(WebKitUserContentManager* content) {
  for (auto [source, world] : {std::pair{channel_world_script(), kWorld},
                               std::pair{channel_script(), static_cast<const char*>(nullptr)}}) {
    // A pop-up's page runs the scripts of the window that opened it; pages with an opener get
    // no channel.
    std::string text = "if (window.opener === null) {\n" + std::string(source) + "\n}";
    auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    auto* script = world ? webkit_user_script_new_for_world(text.c_str(), frames, when, world,
                                                            nullptr, nullptr)
                         : webkit_user_script_new(text.c_str(), frames, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

void ChannelHost::attach(WebKitUserContentManager* content, const std::string& label) {
  tokens_[label] = new_token();
  std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  // Every call is answered, by "channel closed" once the application has ended.
  bind_signal(app_, content, signal.c_str(), label,
              [](App* app, const std::string&, WebKitUserContentManager*, JSCValue* message,
                 WebKitScriptMessageReply* reply) -> gboolean {
                if (!app) {
                  answer_closed(reply, message);
                  return TRUE;
                }
                Responder responder = page_responder(app->handle(), reply, message);
                std::string text = text_of(message);
                if (text.empty()) {
                  // A page starts: every window's pages learn their token.
                  app->channel.hand_out_tokens();
                  responder.resolve(nullptr);
                  return TRUE;
                }
                // Written by the shell's own world; anything else is refused as a nameless
                // command.
                auto call = split_channel_message(text).value_or(ChannelCall{});
                app->channel.handle_call(call, std::move(responder));
                return TRUE;
              });
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
}

} // namespace corvane::shell
