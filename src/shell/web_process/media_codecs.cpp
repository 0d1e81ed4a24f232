// The engine once asked the program to install the media plugins that a page lacked; it no
// longer does, and a video it cannot decode only fails. When a video or audio of a page fails
// as unsupported, this asks the engine which of the common web codecs it can play (its answer
// comes from the media framework's plugins) and tells the program the ones it cannot.
#include <webkit2/webkit-web-extension.h>

#include "shell/web_process/media_codecs.hpp"
#include "shell/web_process/protocol.hpp"
#include "shell/web_process/script_call.hpp"

namespace corvane::shell::web_process {

namespace {

void on_missing(const char* codecs, gpointer page_id) noexcept {
  WebKitWebPage* page = page_of(page_id);
  if (!page || !codecs)
    return;
  gchar** names = g_strsplit(codecs, ",", -1);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kMissingCodecsMessage,
                              g_variant_new_strv(const_cast<const gchar* const*>(names), -1)),
      nullptr, nullptr, nullptr);
  g_strfreev(names);
}

// A media element's own failure, or that of one of its sources (which leaves the element's
// error empty), seen in the capture phase.
constexpr const char kCodecsScript[] = R"JS((function (missing) {
  'use strict';
  const probes = {h264: 'video/mp4; codecs="avc1.42E01E"', aac: 'audio/mp4; codecs="mp4a.40.2"'};
  addEventListener('error', event => {
    const target = event.target;
    const media = target instanceof HTMLSourceElement ? target.parentElement : target;
    if (!(media instanceof HTMLMediaElement)) return;
    if (target === media && !(media.error && media.error.code === MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED))
      return;
    const lacking = Object.keys(probes).filter(name => media.canPlayType(probes[name]) === '');
    if (lacking.length) missing(lacking.join(','));
  }, true);
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  call_with_page_function(frame, world, page, kCodecsScript, G_CALLBACK(on_missing), G_TYPE_STRING);
}

} // namespace

void watch_media_codecs() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

} // namespace corvane::shell::web_process
