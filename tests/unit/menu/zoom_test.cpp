// The zoom arithmetic: plain double steps of 0.1 whose rounding error accumulates, bounded to
// [0.5, 3.0] after each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/app_menu.hpp"
#include "menu/zoom.hpp"

namespace corvane::menu {
namespace {

// The factor after each activation of `ids`, starting from `start`.
std::vector<double> walk(double start, const std::vector<std::string_view>& ids) {
  std::vector<double> out;
  double factor = start;
  for (auto id : ids) {
    factor = zoom_after(factor, id).value();
    out.push_back(factor);
  }
  return out;
}

TEST(Zoom, StepsAccumulateAndStopAtTheBounds) {
  auto in = walk(1.0, std::vector<std::string_view>(22, kZoomIn));
  EXPECT_EQ(in[0], 1.1);
  EXPECT_EQ(in[1], 1.2000000000000002);
  EXPECT_EQ(in[2], 1.3000000000000003);
  EXPECT_EQ(in[18], 2.9000000000000017);
  EXPECT_EQ(in[19], 3.0);
  EXPECT_EQ(in[20], 3.0);
  EXPECT_EQ(in[21], 3.0);

  auto out = walk(1.0, std::vector<std::string_view>(7, kZoomOut));
  EXPECT_EQ(out[4], 0.5000000000000001);
  EXPECT_EQ(out[5], 0.5);
  EXPECT_EQ(out[6], 0.5);

  EXPECT_EQ(walk(3.0, {kZoomOut}), std::vector<double>{2.9});
  // Reset is exact whatever the steps before it.
  EXPECT_EQ(walk(1.0, {kZoomIn, kZoomIn, kZoomIn, kZoomOut, kZoomReset}).back(), 1.0);
  EXPECT_EQ(walk(2.9000000000000017, {kZoomReset}).back(), 1.0);
}

TEST(Zoom, OtherEntriesLeaveTheFactor) {
  for (auto id :
       {kReload, kOpenBrowser, kRestartUpdate, std::string_view("zoom"), std::string_view("")}) {
    EXPECT_EQ(zoom_after(1.5, id), std::nullopt) << id;
  }
}

} // namespace
} // namespace corvane::menu
