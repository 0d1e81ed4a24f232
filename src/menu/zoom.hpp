#pragma once
// The page zoom of the menu's zoom entries: the state record with the main web view's factor, and
// the step each entry takes.
#include <optional>
#include <string_view>

#include "common/mutex.hpp"

namespace corvane::menu {

// The menu entries that zoom.
inline constexpr std::string_view kZoomReset = "zoom-reset";
inline constexpr std::string_view kZoomIn = "zoom-in";
inline constexpr std::string_view kZoomOut = "zoom-out";

inline constexpr double kZoomStep = 0.1;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

struct Zoom {
  Mutex<double> factor{1.0};
};

// The factor after one activation of `id`, or nothing for an entry that is not a zoom entry.
// Plain double arithmetic without rounding, bounded after each step.
std::optional<double> zoom_after(double factor, std::string_view id);

} // namespace corvane::menu
