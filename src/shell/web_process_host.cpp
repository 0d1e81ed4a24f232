/*
 * Finds the web process extension beside the binary that holds this code, has the engine load it
 * into its web processes, and keeps the list of own origins they are told. The handler that
 * start() connects reads the folder and the list when the engine asks for its extensions, so
 * origins added in between are included. Processes already running get later additions by message.
 * start() also registers the scheme that ends a stopped load.
 */
#include "shell/web_process_host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <string>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"
#include "shell/web_process/protocol.hpp"

namespace corvane::shell {

namespace protocol = web_process;

namespace {

// The folder of the extension: beside the library (or program) that holds this code.
std::string extension_folder() {
  Dl_info info{};
  // dladdr names the file this function was loaded from; if it cannot, the empty folder makes
  // web_process_extension_folder() fail.
  if (dladdr(reinterpret_cast<void*>(&extension_folder), &info) == 0 || !info.dli_fname)
    return {};
  gchar_ptr dir(g_path_get_dirname(info.dli_fname));
  gchar_ptr folder(g_build_filename(dir.get(), protocol::kFolder, nullptr));
  return folder.get();
}

GVariant* own_origins_variant(const std::vector<std::string>& origins) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& o : origins)
    g_variant_builder_add(&builder, "s", o.c_str());
  // The variant is returned floating, and the message or initialization data it is passed to takes
  // it over.
  return g_variant_builder_end(&builder);
}

} // namespace

Result<std::string> web_process_extension_folder() {
  std::string folder = extension_folder();
  gchar_ptr module(g_build_filename(folder.c_str(), "libcorvane-web-process.so", nullptr));
  // Without it, every navigation of a window would reach other sites first.
  if (folder.empty() || !g_file_test(module.get(), G_FILE_TEST_IS_REGULAR)) {
    return fail(std::string("the web process extension is missing: ") + module.get());
  }
  return folder;
}

void WebProcessHost::start(WebKitWebContext* context, std::string folder) {
  folder_ = std::move(folder);
  bind_signal(app_, context, "initialize-web-extensions", {},
              [](App& app, const std::string&, WebKitWebContext* context) {
                auto& self = app.web_process;
                webkit_web_context_set_web_extensions_directory(context, self.folder_.c_str());
                webkit_web_context_set_web_extensions_initialization_user_data(
                    context, own_origins_variant(self.own_origins_));
              });
  webkit_web_context_register_uri_scheme(
      context, protocol::kStoppedScheme,
      [](WebKitURISchemeRequest* request, gpointer) noexcept {
        // on_load_failed in window.cpp matches this very error to treat the load as stopped, so no
        // error page appears.
        gerror_ptr error(g_error_new_literal(
            WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
            "the navigation was stopped before it was sent"));
        webkit_uri_scheme_request_finish_error(request, error.get());
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), protocol::kStoppedScheme);
}

void WebProcessHost::add_own_origins(const std::vector<std::string>& origins) {
  bool added = false;
  for (const auto& o : origins) {
    // With "a" already held, adding "a" and "b" stores only "b" and sends one message; adding them
    // again sends none.
    if (std::find(own_origins_.begin(), own_origins_.end(), o) == own_origins_.end()) {
      own_origins_.push_back(o);
      added = true;
    }
  }
  // Web processes that run already learn of them before the view's first load reaches them;
  // new ones get them with their initialization data.
  if (added) {
    // The whole list is sent, not just the additions, because set_own_origins in the extension
    // clears its copy first.
    webkit_web_context_send_message_to_all_extensions(
        app_.context.get(),
        webkit_user_message_new(protocol::kOwnOriginsMessage, own_origins_variant(own_origins_)));
  }
}

} // namespace corvane::shell
