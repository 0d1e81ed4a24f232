/*
 * Computes the next zoom factor for handle_event to apply.
 */
#include "menu/zoom.hpp"

#include <algorithm>

namespace corvane::menu {

std::optional<double> zoom_after(double factor, std::string_view id) {
  if (id == kZoomIn)
    return std::min(factor + kZoomStep, kMaxZoom);
  if (id == kZoomOut)
    return std::max(factor - kZoomStep, kMinZoom);
  if (id == kZoomReset)
    return 1.0;
  // handle_event dereferences the result, so each zoom id needs a branch above.
  return std::nullopt;
}

} // namespace corvane::menu
