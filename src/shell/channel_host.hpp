#pragma once
// The program's side of the command channel: each window's token, the page scripts and the
// message handler of its web view, and the judging of each call before the program's handler
// sees it. Main thread.
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "shell/app.hpp"
#include "shell/channel.hpp"

namespace corvane::shell {

// The responder of one page call, answering through the engine's reply (channel.cpp).
Responder page_responder(const AppHandle& app, WebKitScriptMessageReply* reply, JSCValue* message);
// Answers a page call as a channel that has closed (channel.cpp).
void answer_closed(WebKitScriptMessageReply* reply, JSCValue* message);

class ChannelHost {
public:
  explicit ChannelHost(App& app) : app_(app) {}
  ChannelHost(const ChannelHost&) = delete;
  ChannelHost& operator=(const ChannelHost&) = delete;

  // The channel's page scripts, again after each removal of the view's scripts.
  void add_scripts(WebKitUserContentManager* content);
  // Answers the command channel of the window `label`'s pages; once per web view.
  void attach(WebKitUserContentManager* content, const std::string& label);

private:
  // Tells every window's page the token of its window (pop-ups get none).
  void hand_out_tokens();
  std::string window_of_token(const std::string& token) const;
  void handle_call(const ChannelCall& call, Responder responder);

  App& app_;
  // The channel token of each window the program made.
  std::map<std::string, std::string, std::less<>> tokens_;
};

} // namespace corvane::shell
