/*
 * Builds the script for the main window's pages and the table of commands they can call.
 * install_script fills the placeholders of the compiled-in text and stores the result in
 * PageScript under its lock; page_commands ties each command name to a handler, under one shared
 * grant. Handlers check what they need first, reject with a text when it is absent, then pass the
 * work on and resolve with null. Two do not answer here: the badge handler hands its whole
 * invocation to the facility, and saving gives its responder to a coroutine.
 */
#include "bridge/bridge.hpp"

#include <cstddef>
#include <string>

#include "bridge/save_file.hpp"
#include "main_window/main_window.hpp"
#include "main_window/page_grant.hpp"
#include "shell/channel.hpp"
#include "shell/launcher_badge/launcher_badge.hpp"
#include "shell/notifications/notifications.hpp"
#include "shell/opener/opener.hpp"
#include "shell/window.hpp"

extern "C" {
extern const unsigned char corvane_bridge_js[];
extern const std::size_t corvane_bridge_js_size;
}

namespace corvane::bridge {

namespace {

// The Badging API's command: the count on the dock item.
void set_app_badge(shell::Invocation& inv) {
  inv.app().facility<shell::LauncherBadge>().call(inv);
}

void open_external(shell::Invocation& inv) {
  auto url = inv.string_arg("url");
  if (!url)
    return inv.responder().reject(url.error().message);
  // A refused address is no error: the page gets null either way and cannot tell whether anything
  // was opened.
  if (is_web_address(*url))
    inv.app().facility<shell::Opener>().open_url(*url);
  inv.responder().resolve(nullptr);
}

void attention(shell::Invocation& inv) {
  shell::Window* window = inv.app().window(inv.window_label());
  if (!window)
    return inv.responder().reject("the calling page is not hosted in a window");
  if (!window->is_focused()) {
    // Informational: the desktop marks the window, it does not interrupt the person.
    window->request_attention();
  }
  inv.responder().resolve(nullptr);
}

void notify(shell::Invocation& inv) {
  auto title = inv.string_arg("title");
  if (!title)
    return inv.responder().reject(title.error().message);
  auto body = inv.string_arg("body");
  if (!body)
    return inv.responder().reject(body.error().message);
  inv.app().facility<shell::Notifications>().notify(std::move(*title), std::move(*body));
  inv.responder().resolve(nullptr);
}

void start_save_file(shell::Invocation& inv) {
  auto name = inv.string_arg("name");
  if (!name)
    return inv.responder().reject(name.error().message);
  auto data = inv.string_arg("data");
  if (!data)
    return inv.responder().reject(data.error().message);
  // The rejects above go through inv, so they must precede take_responder, which moves the
  // answering into the coroutine.
  inv.app().tasks().spawn(
      save_file(inv.app(), std::move(*name), std::move(*data), inv.take_responder()));
}

void reveal_path(shell::Invocation& inv) {
  auto path = inv.string_arg("path");
  if (!path)
    return inv.responder().reject(path.error().message);
  inv.app().facility<shell::Opener>().reveal(*path);
  inv.responder().resolve(nullptr);
}

} // namespace

std::string_view script() {
  return {reinterpret_cast<const char*>(corvane_bridge_js), corvane_bridge_js_size};
}

bool is_web_address(std::string_view url) {
  // A NUL would cut the address short on its way to the desktop, which would open another one.
  if (url.find('\0') != std::string_view::npos)
    return false;
  return url.starts_with("http://") || url.starts_with("https://");
}

// Starts from the compiled-in text on each call, so running it for the first window and again in
// the setup hook gives the same script.
void install_script(const shell::AppHandle& app) {
  std::string text(script());
  const std::string scheme = main_window::sign_in_scheme(app.config());
  const std::pair<std::string_view, std::string_view> placeholders[] = {
      {"__CORVANE_SCHEME__", scheme},
      {"__CORVANE_UPDATE_HOOK__", main_window::kUpdateStateHook},
  };
  for (auto [placeholder, value] : placeholders) {
    // The search resumes after the inserted value; otherwise a value containing its own
    // placeholder would be replaced without end.
    for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos;) {
      text.replace(at, placeholder.size(), value);
      at += value.size();
    }
  }
  *app.state<main_window::PageScript>().text.lock() = std::move(text);
}

std::vector<shell::Command> page_commands() {
  const shell::Grant pages = main_window::main_window_pages();
  return {
      {"open_external", pages, open_external},
      {"attention", pages, attention},
      {"notify", pages, notify},
      {"save_file", pages, start_save_file},
      {"reveal_path", pages, reveal_path},
      {std::string(shell::LauncherBadge::kPageCommand), pages, set_app_badge},
  };
}

} // namespace corvane::bridge
