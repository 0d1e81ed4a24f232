#include "shell/channel_host.hpp"

#include <sys/random.h>

#include <utility>

#include "shell/app_impl.hpp"
#include "shell/web_process/channel_protocol.hpp"

namespace corvane::shell {

namespace {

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

std::string ChannelHost::token_of(const std::string& label) const {
  const WindowSlot* slot = app_.windows.find(label);
  auto it = tokens_.find(label);
  return slot && !slot->is_popup() && it != tokens_.end() ? it->second : std::string();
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

void ChannelHost::handle_call(const std::string& label, const ChannelCall& call,
                              Responder responder) {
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
  // A pop-up's page runs the scripts of the window that opened it; pages with an opener get no
  // channel.
  std::string text = "if (window.opener === null) {\n" + std::string(channel_script()) + "\n}";
  auto* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void ChannelHost::attach(const std::string& label) {
  tokens_[label] = new_token();
}

bool ChannelHost::on_message(const std::string& label, WebKitUserMessage* message) {
  std::string_view name = webkit_user_message_get_name(message);
  if (name == web_process::kChannelHelloMessage) {
    // A document starts: it learns its window's token.
    webkit_user_message_send_reply(
        message, webkit_user_message_new(web_process::kChannelHelloMessage,
                                         web_process::text_variant(token_of(label))));
    return true;
  }
  if (name != web_process::kChannelCallMessage)
    return false;
  Responder responder = page_responder(app_.handle(), message);
  // Written by the extension's world; anything else is refused as a nameless command.
  auto call = channel_call_of(webkit_user_message_get_parameters(message)).value_or(ChannelCall{});
  // A token counts only on its own window's view: a page that holds another window's token (a
  // pop-up's, say) reaches the program as no window.
  std::string caller = window_of_token(call.token);
  if (caller != label)
    caller.clear();
  handle_call(caller, call, std::move(responder));
  return true;
}

} // namespace corvane::shell
