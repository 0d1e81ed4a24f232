// Closing a window as the person asked: every page that may hold unsaved work is asked first,
// the window's pop-ups before the window itself, and one "stay" keeps everything open. A page
// that does not answer (its web process hangs or is gone) is not waited for.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"

namespace corvane::shell {

namespace {

void free_script_dialog(WebKitScriptDialog* d) noexcept {
  webkit_script_dialog_unref(d);
}
using script_dialog_ptr = unique_handle<WebKitScriptDialog, free_script_dialog>;

// The engine's question before a page with unsaved work goes (a close, a reload, a link): the
// program asks it in its own words, in front of the window whose page it is, and learns the
// answer, which the engine keeps to itself.
gboolean on_script_dialog(App& app, const std::string& label, WebKitWebView* view,
                          WebKitScriptDialog* dialog) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top))
    return FALSE;
  // A pop-up behind the main window would ask unseen.
  gtk_window_present(GTK_WINDOW(top));
  GtkWidget* question =
      gtk_message_dialog_new(GTK_WINDOW(top), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", "Sair desta página?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s",
                                           "As alterações que você fez podem não ser salvas.");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "Ficar", GTK_RESPONSE_REJECT, "Sair",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  gtk_window_set_title(GTK_WINDOW(question), gtk_window_get_title(GTK_WINDOW(top)));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(question), TRUE);
  // The engine's question is held until the person answers it.
  bind_signal(app, question, "response", label,
              [held = script_dialog_ptr(webkit_script_dialog_ref(dialog))](
                  App& app, const std::string& label, GtkDialog* question, int response) {
                bool leave = response == GTK_RESPONSE_ACCEPT;
                webkit_script_dialog_confirm_set_confirmed(held.get(), leave);
                webkit_script_dialog_close(held.get());
                if (!leave)
                  app.page_refused_to_close(label);
                gtk_widget_destroy(GTK_WIDGET(question));
              });
  gtk_widget_show(question);
  return TRUE;
}

} // namespace

void App::connect_close_question(const std::string& label, WebKitWebView* view) {
  bind_signal(*this, view, "script-dialog", label, on_script_dialog);
}

void App::close_window(const std::string& label, std::function<void()> agreed) {
  const WindowSlot* slot = windows.find(label);
  if (!slot || !slot->window)
    return;
  if (auto round = close_rounds.find(label); round != close_rounds.end()) {
    // A second request while a page is asking: the latest continuation wins, and the person is
    // shown the question that is open. A page that stopped answering is passed over.
    round->second.agreed = std::move(agreed);
    Window* asking = windows.window(round->second.asking);
    if (asking && webkit_web_view_get_is_web_process_responsive(asking->web_view())) {
      gtk_window_present(asking->gtk_window());
      return;
    }
    round->second.asking.clear();
    ask_next(label);
    return;
  }
  CloseRound round;
  round.agreed = std::move(agreed);
  if (!slot->is_popup())
    round.to_ask = windows.popups_of(label);
  round.to_ask.push_back(label);
  close_rounds[label] = std::move(round);
  ask_next(label);
}

void App::ask_next(const std::string& key) {
  auto it = close_rounds.find(key);
  if (it == close_rounds.end())
    return;
  CloseRound& round = it->second;
  while (!round.to_ask.empty()) {
    std::string label = std::move(round.to_ask.front());
    round.to_ask.erase(round.to_ask.begin());
    Window* w = windows.window(label);
    // A page whose web process hangs or has ended cannot answer; its window closes at once.
    if (!w || !webkit_web_view_get_is_web_process_responsive(w->web_view()))
      continue;
    round.asking = label;
    // A page without a question agrees before this returns, and the round goes on from there.
    webkit_web_view_try_close(w->web_view());
    return;
  }
  // Every page agreed. The continuation runs from the main loop, outside the engine's signal
  // and whatever lock a caller of close() holds.
  auto agreed = std::move(round.agreed);
  close_rounds.erase(it);
  bind_idle(*this, key, [agreed = std::move(agreed)](App& app, const std::string& key) {
    if (agreed) {
      agreed();
    } else if (Window* w = app.windows.window(key)) {
      gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    }
  });
}

bool App::continue_rounds_asking(const std::string& label) {
  std::vector<std::string> waiting;
  for (auto& [key, round] : close_rounds) {
    if (round.asking == label)
      waiting.push_back(key);
  }
  for (const auto& key : waiting) {
    if (auto it = close_rounds.find(key); it != close_rounds.end() && it->second.asking == label) {
      it->second.asking.clear();
      ask_next(key);
    }
  }
  return !waiting.empty();
}

void App::on_page_close(const std::string& label) {
  if (continue_rounds_asking(label))
    return;
  // The page closed itself (window.close()). A pop-up goes; a window of the program's own
  // stays, since only the person ends the program.
  const WindowSlot* slot = windows.find(label);
  if (slot && slot->is_popup() && slot->window)
    gtk_widget_destroy(GTK_WIDGET(slot->window->gtk_window()));
}

void App::page_refused_to_close(const std::string& label) {
  // "Stay" keeps every window of the round open, those that agreed before included.
  for (auto it = close_rounds.begin(); it != close_rounds.end();) {
    if (it->second.asking == label) {
      it = close_rounds.erase(it);
    } else {
      ++it;
    }
  }
}

void App::forget_closing(const std::string& label) {
  close_rounds.erase(label);
  // A page that went away while it was asked has nothing left to lose.
  continue_rounds_asking(label);
}

} // namespace corvane::shell
