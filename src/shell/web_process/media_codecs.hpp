#pragma once
// Tells the program which common web codecs the engine lacks when a page's video or audio
// failed as unsupported, so that it can offer to install them.
namespace corvane::shell::web_process {

void watch_media_codecs();

} // namespace corvane::shell::web_process
