#pragma once
// The menu's state records: the main web view's zoom factor and the handle of the restart item.
#include <optional>

#include "common/mutex.hpp"
#include "shell/menu.hpp"

namespace corvane::menu {

struct Zoom {
  Mutex<double> factor{1.0};
};

// Empty until the menu is assembled; the update flow enables the item through it.
struct RestartItem {
  Mutex<std::optional<shell::MenuItemHandle>> item;
};

} // namespace corvane::menu
