/*
 * Carries out one save request as a coroutine that waits twice, for the dialog's answer and for
 * the write, and answers its responder once on each path. Bad Base64 is rejected before a dialog
 * appears.
 */
#include "bridge/save_file.hpp"

#include <optional>
#include <utility>

#include "base64/base64.hpp"
#include "files/files.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "text/text.hpp"

namespace corvane::bridge {

shell::Task save_file(shell::AppHandle app, std::string name, std::string data,
                      shell::Responder responder) {
  auto bytes = base64::decode(data);
  // The text can be large and the dialog may stay open for long: only the bytes are kept.
  data = std::string();
  if (!bytes) {
    responder.reject(bytes.error().message);
    co_return;
  }
  auto [sender, receiver] = shell::Oneshot<shell::Dialogs::SaveAnswer>::make(app.tasks());
  app.facility<shell::Dialogs>().save_file(std::move(name), std::move(sender));
  std::optional<shell::Dialogs::SaveAnswer> answer = co_await receiver;
  if (!answer) {
    responder.reject("channel closed");
    co_return;
  }
  // An empty outer optional meant that no answer came; an empty inner one means the person
  // cancelled, which is no failure.
  if (!answer->has_value()) {
    responder.resolve(nullptr);
    co_return;
  }
  auto path = shell::Dialogs::local_path((*answer)->get());
  if (!path) {
    responder.reject(path.error().message);
    co_return;
  }
  std::string written = *path;
  std::string content = std::move(bytes).value();
  // The lambda holds references, so both strings must stay in the coroutine frame until the write
  // has finished.
  auto write =
      app.tasks().blocking([&written, &content] { return files::write_file(written, content); });
  Status status = co_await write;
  if (!status) {
    responder.reject(status.error().message);
    co_return;
  }
  responder.resolve(text::utf8_decode(written));
}

} // namespace corvane::bridge
