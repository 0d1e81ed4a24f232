// File inputs that ask for a folder (webkitdirectory) get a folder chooser: the engine's own
// chooser would open one for files, and the page would get a single file without its path
// in the folder. Given the folder, the engine hands the page every file in it, each with its
// relative path.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_impl.hpp"
#include "shell/web_process/protocol.hpp"

namespace corvane::shell {

namespace {

constexpr const char* kWantsFolder = "corvane-wants-folder";

gboolean on_note(WebKitWebView* view, WebKitUserMessage* message, gpointer) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), web_process::kFileChooserMessage) != 0)
    return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  bool folder = params && g_variant_is_of_type(params, G_VARIANT_TYPE_BOOLEAN) &&
                g_variant_get_boolean(params);
  g_object_set_data(G_OBJECT(view), kWantsFolder, GINT_TO_POINTER(folder ? 1 : 0));
  return TRUE;
}

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto request =
      gobj<WebKitFileChooserRequest>::adopt(static_cast<WebKitFileChooserRequest*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar_ptr folder(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (folder) {
      const gchar* files[] = {folder.get(), nullptr};
      webkit_file_chooser_request_select_files(request.get(), files);
    } else {
      webkit_file_chooser_request_cancel(request.get());
    }
  } else {
    webkit_file_chooser_request_cancel(request.get());
  }
  g_object_unref(dialog);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer) noexcept {
  bool folder = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kWantsFolder)) != 0;
  g_object_set_data(G_OBJECT(view), kWantsFolder, nullptr);
  if (!folder)
    return FALSE; // the engine's own chooser, for files
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Escolher pasta", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Escolher", "_Cancelar");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From the person's own folder: the toolkit would start in its list of recent files, which
  // holds no folders to choose.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  // The request and the dialog live until the person answers.
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

} // namespace

void App::connect_file_chooser(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_note), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

} // namespace corvane::shell
