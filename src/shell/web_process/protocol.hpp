#pragma once
// What the program and its web process extension tell each other. Plain values only: the
// extension is built against the engine's web-process headers, which cannot be mixed with the
// program's.

namespace corvane::shell::web_process {

// The extension's folder, beside the library that holds the shell.
inline constexpr const char* kFolder = "corvane-web-process";

// Initialization data, and the message that replaces it in running web processes: "as", the
// web origins ("https://host[:port]") whose pages the main frames of this program show.
inline constexpr const char* kOwnOriginsMessage = "corvane.own-origins";

// From a page to its web view: "s", the web address of a main-frame load that was stopped
// before its request was sent.
inline constexpr const char* kStoppedMessage = "corvane.navigation-stopped";

// The first request of a stopped load goes to this scheme instead, which answers every request
// as a cancelled load: cancelling that request in the web process would replace the page with
// an empty one.
inline constexpr const char* kStoppedScheme = "corvane-stopped";

// From a page to its web view, while the person's input event is dispatched and before the
// page's own handlers run: "s", the origin of the frame's document that the person acted on (a
// press of a pointer button or of a key).
inline constexpr const char* kUserActionMessage = "corvane.user-action";

// From a page to its web view when its main frame has a new document, before the page's
// scripts run: "(ss)", the document's address and its origin ("null" when opaque).
inline constexpr const char* kDocumentMessage = "corvane.main-document";

// From a page to its web view when one of its frames (not the main frame) has a new document:
// "s", the document's origin ("null" when opaque).
inline constexpr const char* kFrameMessage = "corvane.frame-document";

// From a page to its web view when a file input is about to open its chooser: "b", whether
// the input asks for a folder (webkitdirectory). The engine's own request does not say.
inline constexpr const char* kFileChooserMessage = "corvane.file-chooser";

// From a page to its web view when a video or audio failed as unsupported and the engine can
// play none of some common web codecs: "as", those codecs ("h264", "aac").
inline constexpr const char* kMissingCodecsMessage = "corvane.missing-codecs";

} // namespace corvane::shell::web_process
