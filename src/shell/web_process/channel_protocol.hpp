#pragma once
// The command channel's messages between the program and its web process extension. Texts that
// come from pages travel as byte strings ("ay"): they may hold a NUL or lone surrogates, which a
// GVariant string cannot.
#include <glib.h>

#include <optional>
#include <string_view>

namespace corvane::shell::web_process {

// A text as a byte string (floating, its bytes copied).
inline GVariant* text_variant(std::string_view text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

// The text of a byte string, valid while `value` lives; nothing when it is absent or of another
// type.
inline std::optional<std::string_view> variant_text(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING))
    return std::nullopt;
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  return std::string_view(static_cast<const char*>(data), size);
}

// The extension's script world (the channel's in each page's main frame, and the frame watch's
// in every frame), which page scripts cannot reach.
inline constexpr const char* kOwnWorld = "corvane-channel";

// From a page to its web view when its main frame's document starts, no parameters. The reply,
// "ay", is the token of the page's window, empty for pages of windows that get no channel.
inline constexpr const char* kChannelHelloMessage = "corvane.channel-hello";

// From a page to its web view, a call of its main frame: "ay", the token the page was given, the
// caller's origin, the arguments as JSON text (which holds no line break) and the command as the
// page gave it, separated by line breaks.
// The reply, "ay", is "1" or "0" for success or failure followed by the value as JSON text; a
// reply without parameters means that no answer will come (the program is restarting).
inline constexpr const char* kChannelCallMessage = "corvane.channel-call";

// From the program to a page: "(say)", the name of a function of the main frame's page world
// (a global) and the JSON text of the one value it is called with, if it is a function then.
// The reply, without parameters, says that the page has taken the note.
inline constexpr const char* kChannelNoteMessage = "corvane.channel-note";

// From the program to a page, no parameters: the main frame's `location.reload()`, as the
// person's reload asks for.
inline constexpr const char* kReloadMessage = "corvane.reload";

} // namespace corvane::shell::web_process
