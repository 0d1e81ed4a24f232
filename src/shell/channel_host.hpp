#pragma once
// The program's side of the command channel: each window's token, the page script, the channel's
// messages of each web view, and the judging of each call before the program's handler sees it.
// Main thread.
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "shell/app.hpp"
#include "shell/channel.hpp"

namespace corvane::shell {

// The responder of one page call, answering with the reply to its message (channel.cpp).
Responder page_responder(const AppHandle& app, WebKitUserMessage* message);

class ChannelHost {
public:
  explicit ChannelHost(App& app) : app_(app) {}
  ChannelHost(const ChannelHost&) = delete;
  ChannelHost& operator=(const ChannelHost&) = delete;

  // The channel's page script, again after each removal of the view's scripts.
  void add_scripts(WebKitUserContentManager* content);
  // Gives the window `label` the token that its pages' calls carry; once per window.
  void attach(const std::string& label);
  // Answers a channel message from a page of the web view of the window `label`; false for
  // the other messages.
  bool on_message(const std::string& label, WebKitUserMessage* message);

private:
  // The token of the window `label`'s pages: none for pop-ups and windows without one.
  std::string token_of(const std::string& label) const;
  std::string window_of_token(const std::string& token) const;
  void handle_call(const std::string& label, const ChannelCall& call, Responder responder);

  App& app_;
  // The channel token of each window the program made.
  std::map<std::string, std::string, std::less<>> tokens_;
};

} // namespace corvane::shell
