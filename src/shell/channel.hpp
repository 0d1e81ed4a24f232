#pragma once
// The command channel between the page and the program. Every page of a window gets a global
// `window.__corvaneIpc` with `invoke(command, args) -> Promise`. Calls travel as requests of a
// private URI scheme; the calling page is judged by the engine-set Origin header of the request
// and the web view that made it, never by anything page script can set.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace corvane::shell {

inline constexpr std::string_view kChannelScheme = "corvane-ipc";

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

// The page side of the channel, installed in every page before other scripts.
std::string_view channel_script() noexcept;

// JSON text with each \uD800-\uDFFF escape that is not half of a pair turned into \uFFFD. Page
// strings may hold lone surrogates, which JSON.stringify writes as such escapes but which are no
// Unicode text: commands get the replacement character instead, as for any other bad text.
std::string replace_lone_surrogates(std::string json);

}  // namespace corvane::shell
