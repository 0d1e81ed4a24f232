#pragma once
// The application's windows by label: what each one is (the program's own or a pop-up), how it
// was asked for, and what the web process told of its frames. Main thread, except for the
// question whether a window exists.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"

namespace corvane::shell {

// How long an action lets the page open a window or start a download: the engine's own limit
// for a page to use the person's action (its transient activation) is five seconds.
inline constexpr gint64 kActionLifetime = 5 * G_USEC_PER_SEC;

// The person's latest action (a press of a pointer button or a key) in a window's page, as the
// page's web process reports it: in which frame, and when.
struct UserAction {
  unsigned serial = 0; // 0: none since the window opened
  std::string origin;  // of the document acted in ("null" when opaque)
  bool own = false;    // in a document of one of the window's own origins
  gint64 at = 0;       // g_get_monotonic_time()
};

// What the web process tells of a window's frames; written only from its messages
// (frame_actions.cpp).
struct FrameReport {
  // The person's latest action in the page, and the one that last opened a window (each opens
  // at most one).
  UserAction last_action;
  unsigned window_opened_for = 0;
  // Whether the page holds frames of other sites.
  bool foreign_frames = false;
};

struct WindowSlot {
  std::unique_ptr<Window> window;
  // Made before the program asked for it (its page loading already), not shown yet: the
  // program's create_window for the same options shows it. Until then the window is not the
  // program's: handles do not find it and nothing is told about it.
  bool made_ahead = false;
  WindowOptions options;
  // Pop-ups: the label of the window they belong to (the one whose page opened the first of
  // them); empty for windows made by create_window. Pop-ups end with that window.
  std::string owner;
  // Menu item widgets of this window by id, to apply enabled-state changes (menu.cpp).
  std::multimap<std::string, GtkWidget*, std::less<>> items;
  FrameReport frames;

  bool is_popup() const noexcept { return !owner.empty(); }
};

class WindowRegistry {
public:
  // The slot of `label`, or null.
  WindowSlot* find(std::string_view label);
  const WindowSlot* find(std::string_view label) const;
  // The window of `label`, or null.
  Window* window(std::string_view label) const;
  std::string label_of(WebKitWebView* view) const;
  bool contains(std::string_view label) const { return find(label) != nullptr; }
  bool empty() const noexcept { return slots_.empty(); }

  WindowSlot& add(const std::string& label);
  // The window is the program's from now on: other threads learn that it exists.
  void publish(const std::string& label);
  void remove(std::string_view label);
  // Any thread.
  bool published(std::string_view label) const;

  // Labels, for walks during which windows may come or go.
  std::vector<std::string> labels() const;
  // The pop-ups that belong to the window `owner`.
  std::vector<std::string> popups_of(std::string_view owner) const;
  // Whether a window of the program's own (not a pop-up) is open.
  bool any_own() const;

  auto begin() { return slots_.begin(); }
  auto end() { return slots_.end(); }
  auto begin() const { return slots_.begin(); }
  auto end() const { return slots_.end(); }

private:
  std::map<std::string, WindowSlot, std::less<>> slots_;
  mutable std::mutex published_m_;
  std::set<std::string, std::less<>> published_;
};

} // namespace corvane::shell
