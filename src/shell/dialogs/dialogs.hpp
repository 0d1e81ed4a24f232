#pragma once
// Native dialogs: the save-file dialog (a desktop portal where one runs, GTK's own otherwise)
// and a simple message dialog. Both run on the main thread and may be asked for from any thread.
#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"
#include "shell/gobj.hpp"
#include "shell/tasks.hpp"

namespace corvane::shell {

enum class MessageKind { Info, Warning, Error };

class Dialogs : public Facility {
public:
  // The person's answer to a save-file dialog: the chosen location, or nothing when they
  // cancelled.
  using SaveAnswer = std::optional<gobj<GFile>>;

  // Dialogs are transient for and modal to the window with this label while it exists.
  explicit Dialogs(std::string parent_label = "main");
  ~Dialogs() override;
  static constexpr std::string_view kName = "dialogs";
  std::string_view name() const noexcept override { return kName; }
  Status init(const AppHandle& app) override;
  // Closes the dialogs still open; their waiters learn that no answer will come.
  void shutdown() noexcept override;

  // Shows a save-file dialog that proposes `proposed_name` and answers through `answer` exactly
  // once. When the dialog cannot be shown or goes away without an answer, the sender is dropped
  // and the waiter receives nothing. Several dialogs may be open at once.
  void save_file(std::string proposed_name, Oneshot<SaveAnswer>::Sender answer);

  // Shows a message with one OK button and returns at once.
  void message(std::string title, std::string text, MessageKind kind);

  // The local file path of a chosen location, as bytes of the file system's encoding.
  static Result<std::string> local_path(GFile* location);

private:
  struct Open;
  // Set while the application runs; read from any thread, so behind a lock.
  Mutex<AppHandle> app_;
  std::unique_ptr<Open> open_; // main thread only
  std::string parent_label_;
};

} // namespace corvane::shell
