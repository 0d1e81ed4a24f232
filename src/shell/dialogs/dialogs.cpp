#include "shell/dialogs/dialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "file_names/file_names.hpp"
#include "shell/window.hpp"

namespace corvane::shell {

namespace {

struct SaveDialog {
  gobj<GtkFileChooserNative> dialog;
  std::optional<Oneshot<Dialogs::SaveAnswer>::Sender> answer;
  gulong response_handler = 0;
};

// Dialogs belong to the main window when it exists: transient for it (so the window manager
// keeps them above it, on its workspace) and modal to it.
GtkWindow* parent_window(const AppHandle& app, const std::string& label) {
  Window* w = app.window(label);
  return w ? w->gtk_window() : nullptr;
}

} // namespace

struct Dialogs::Open {
  std::vector<std::unique_ptr<SaveDialog>> saves;

  void answered(SaveDialog* which, gint response) {
    auto it = std::find_if(saves.begin(), saves.end(), [&](auto& s) { return s.get() == which; });
    if (it == saves.end())
      return;
    std::unique_ptr<SaveDialog> save = std::move(*it);
    saves.erase(it);
    g_signal_handler_disconnect(save->dialog.get(), save->response_handler);
    if (response == GTK_RESPONSE_ACCEPT) {
      auto file =
          gobj<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(save->dialog.get())));
      // An accepted dialog without a location gives no answer at all; the waiter learns so.
      if (file)
        save->answer->send(SaveAnswer(std::move(file)));
    } else {
      save->answer->send(SaveAnswer());
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(save->dialog.get()));
  }

  void close_all() noexcept {
    auto closing = std::move(saves);
    saves.clear();
    for (auto& save : closing) {
      g_signal_handler_disconnect(save->dialog.get(), save->response_handler);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(save->dialog.get()));
      save->answer.reset();
    }
  }
};

Dialogs::Dialogs(std::string parent_label)
    : open_(std::make_unique<Open>()), parent_label_(std::move(parent_label)) {}
Dialogs::~Dialogs() = default;

Status Dialogs::init(const AppHandle& app) {
  *app_.lock() = app;
  return {};
}

void Dialogs::shutdown() noexcept {
  open_->close_all();
  *app_.lock() = AppHandle();
}

void Dialogs::save_file(std::string proposed_name, Oneshot<SaveAnswer>::Sender answer) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return; // dropping the sender tells the waiter that no answer comes
  auto sender = std::make_shared<Oneshot<SaveAnswer>::Sender>(std::move(answer));
  Open* open = open_.get();
  app.post(
      [app, open, sender, parent = parent_label_, name = file_names::plain_name(proposed_name)] {
        auto save = std::make_unique<SaveDialog>();
        // No title, folder or filters: the desktop's defaults serve the person best.
        save->dialog = gobj<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
            nullptr, parent_window(app, parent), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
        if (!save->dialog)
          return;
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(save->dialog.get()), TRUE);
        save->answer.emplace(std::move(*sender));
        // The proposed name is only a plain name in the folder the person picks (see plain_name),
        // and choosing a file that exists asks before its content is replaced.
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(save->dialog.get()), name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(save->dialog.get()), TRUE);
        struct Link {
          Open* open;
          SaveDialog* save;
        };
        save->response_handler = g_signal_connect_data(
            save->dialog.get(), "response",
            G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) noexcept {
              auto* link = static_cast<Link*>(data);
              link->open->answered(link->save, response);
            }),
            new Link{open, save.get()}, // NOLINT(freed by the closure's destroy notify)
            [](gpointer data, GClosure*) noexcept { delete static_cast<Link*>(data); },
            GConnectFlags{});
        GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(save->dialog.get());
        open->saves.push_back(std::move(save));
        gtk_native_dialog_show(dialog);
      });
}

void Dialogs::message(std::string title, std::string text, MessageKind kind) {
  AppHandle app = app_.snapshot();
  if (!app.get())
    return;
  app.post(
      [app, parent_label = parent_label_, title = std::move(title), text = std::move(text), kind] {
        GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
        GtkWindow* parent = parent_window(app, parent_label);
        GtkWidget* dialog = gtk_message_dialog_new(
            parent,
            parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                   : GtkDialogFlags{},
            type, GTK_BUTTONS_OK, "%s", text.c_str());
        if (!dialog)
          return;
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_window_set_position(GTK_WINDOW(dialog),
                                parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        // The toplevel belongs to GTK; it is destroyed when the person answers or closes it.
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
      });
}

Result<std::string> Dialogs::local_path(GFile* location) {
  if (!location)
    return fail("no location was chosen");
  gchar_ptr path(g_file_get_path(location));
  if (!path) {
    gchar_ptr uri(g_file_get_uri(location));
    return fail(std::string("the chosen location is not a local file: ") +
                (uri ? uri.get() : "(unknown)"));
  }
  return std::string(path.get());
}

} // namespace corvane::shell
