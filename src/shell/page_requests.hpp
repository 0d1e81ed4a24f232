#pragma once
// What a window's pages ask of the person beyond the page itself: HTTP authentication, client
// certificates and permissions (location, camera, notifications, the clipboard...). Only the
// program's own pages get anything, and only what the program offers.
#include <webkit2/webkit2.h>

#include <string>

namespace corvane::shell {

class App;

void guard_page_requests(App& app, const std::string& label, WebKitWebView* view);

} // namespace corvane::shell
