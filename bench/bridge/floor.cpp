// The engine's floor for a page-to-native round trip: the least a GTK 3 + WebKitGTK 4.1
// program does to answer a page's call, in the two ways the engine offers. The page calls
// `fetch('floor-ipc://localhost/update_state', {method: 'POST'})` (a custom URI scheme) or
// `webkit.messageHandlers.floor.postMessage({})` (a script message handler with reply, the
// transport the program uses); both answer with the same fixed JSON text at once.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kAnswer[] =
    R"({"checkedAt":null,"downloadUrl":null,"error":null,"latest":null,"progress":null,)"
    R"("status":"idle","version":"0.3.1"})";

// The stream gets no destroy function because the text has static storage, and both lengths leave
// out the closing zero byte, so the page reads exactly the JSON.
void answer_scheme(WebKitURISchemeRequest* request, gpointer) noexcept {
  GInputStream* stream = g_memory_input_stream_new_from_data(
      kAnswer, static_cast<gssize>(std::strlen(kAnswer)), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(kAnswer)));
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  // The response takes ownership of these headers when they are set on it, so they are not freed
  // here; the response and the stream still need their own unref.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  // A page of another origin can read the answer only if the header names its origin or is a star,
  // so the caller's origin is echoed when it sent one.
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin ? origin : "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Replies before it returns, and TRUE tells WebKit that the message was handled. The string is
// made in the context of the incoming value; the page gets text, not a parsed object.
gboolean answer_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) noexcept {
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), kAnswer);
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  return TRUE;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme is set up before the page loads. CORS-enabled lets fetch reach it from another
  // origin, and secure keeps an https page from blocking it as mixed content.
  webkit_web_context_register_uri_scheme(context, "floor-ipc", answer_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor-ipc");
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor-ipc");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message arrives unheard. The detail
  // after the colons must equal the registered name.
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bridge-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Both properties can only be set at construction, hence g_object_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
