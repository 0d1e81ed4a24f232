#pragma once
// The menu's state record: the main web view's zoom factor.
#include "common/mutex.hpp"

namespace corvane::menu {

struct Zoom {
  Mutex<double> factor{1.0};
};

} // namespace corvane::menu
