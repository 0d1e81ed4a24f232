#pragma once
// The command channel between the page and the program. The top document of every page of a
// window gets a global `window.__corvaneIpc` with `invoke(command, args) -> Promise`. Calls pass
// through a script world of the web process extension's, which page scripts cannot reach, to the
// window's web view as the extension's own messages; the call is judged by the origin that this
// private world reads from its own document, by its window's token and by the web view that
// received the message, never by anything page script can set. No request is made, so no page
// policy can block it, and no script value is made in the program's process.
#include <glib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace corvane::shell {

// Settles one page call exactly once, from any thread. A responder destroyed without an answer
// rejects with "channel closed", so no promise stays pending forever.
class Responder {
public:
  struct Pending;
  explicit Responder(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::json value);
  // Resolves with JSON text the caller wrote itself, for results whose key order is part of
  // their form.
  void resolve_json_text(std::string json_text);
  void reject(std::string message);
  // For an answer that will never come because the process is restarting.
  void abandon() noexcept;

private:
  std::shared_ptr<Pending> pending_;
};

class Invocation {
public:
  Invocation(AppHandle app, std::string command, nlohmann::json args, std::string window_label,
             std::string origin, Responder responder)
      : app_(std::move(app)), command_(std::move(command)), args_(std::move(args)),
        window_(std::move(window_label)), origin_(std::move(origin)),
        responder_(std::move(responder)) {}

  const AppHandle& app() const noexcept { return app_; }
  const std::string& command() const noexcept { return command_; }
  const nlohmann::json& args() const noexcept { return args_; }
  const std::string& window_label() const noexcept { return window_; }
  const std::string& origin() const noexcept { return origin_; }
  Responder& responder() noexcept { return responder_; }
  Responder take_responder() noexcept { return std::move(responder_); }

  // A string argument, or the shell's argument error naming the key and the command.
  Result<std::string> string_arg(std::string_view key) const;

private:
  AppHandle app_;
  std::string command_;
  nlohmann::json args_;
  std::string window_;
  std::string origin_;
  Responder responder_;
};

// One call as the private world hands it over: its window's token, the caller's origin, the
// arguments as JSON text (which holds no line break) and the command name as the page gave it,
// which may hold anything, separated by line breaks.
struct ChannelCall {
  std::string token;
  std::string origin;
  std::string command;
  std::string args; // JSON text
};
std::optional<ChannelCall> split_channel_message(std::string_view message);
// The call of a channel message's parameters (that text as bytes), or nothing when they are not
// of its form.
std::optional<ChannelCall> channel_call_of(GVariant* parameters);

// The page's side of the channel, `__corvaneIpc`, which runs in the top document of every page
// before its own scripts; the private world's side is the web process extension's.
std::string_view channel_script() noexcept;

// JSON text with each \uD800-\uDFFF escape that is not half of a pair turned into \uFFFD. Page
// strings may hold lone surrogates, which JSON.stringify writes as such escapes but which are no
// Unicode text: commands get the replacement character instead, as for any other bad text.
std::string replace_lone_surrogates(std::string json);

} // namespace corvane::shell
