#pragma once
// The application menu: a tree of text entries, separators and submenus, shown as the menu
// bar of every window created after it is set.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace corvane::shell {

class AppHandle;
class App;

// Standard actions the shell performs itself, on the window or its focused web view.
enum class StandardAction {
  None,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  CloseWindow,
  About
};

// Pointer gestures that choose an entry as well, in the window where they happen: the wheel
// turned with Control held, and a touchpad pinch (spread: ZoomIn, pinched: ZoomOut).
enum class Gesture { None, ZoomIn, ZoomOut };

struct MenuEntry;
struct Separator {};
struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuEntry> entries;
};
struct TextItem {
  std::string id;
  std::string label; // "&" marks the mnemonic letter
  bool enabled = true;
  std::optional<std::string> accelerator; // "CmdOrCtrl+R", "CmdOrCtrl+=", "CmdOrCtrl+-", ...
  StandardAction action = StandardAction::None;
  Gesture gesture = Gesture::None;
};
struct MenuEntry {
  std::variant<TextItem, Separator, Submenu> v;
};

struct Menu {
  std::vector<Submenu> submenus;
  // The shell's standard default menu: "Edit", "Window", "Help".
  static Menu standard(std::string_view product_name);
  Menu& append(Submenu submenu) {
    submenus.push_back(std::move(submenu));
    return *this;
  }
};

// Parses an accelerator ("CmdOrCtrl+Shift+Z"); the error names what is not understood.
struct Accelerator {
  unsigned key = 0;       // a GDK key value
  unsigned modifiers = 0; // GdkModifierType bits
};
Result<Accelerator> parse_accelerator(std::string_view text);

// A handle of one text entry, usable from any thread: changes are applied on the main thread.
class MenuItemHandle {
public:
  MenuItemHandle(std::weak_ptr<App> app, std::string id)
      : app_(std::move(app)), id_(std::move(id)) {}
  const std::string& id() const noexcept { return id_; }
  Status set_enabled(bool enabled) const;

private:
  std::weak_ptr<App> app_;
  std::string id_;
};

} // namespace corvane::shell
