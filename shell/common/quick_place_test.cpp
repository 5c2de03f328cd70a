// The quick pick's place: near the pointer, inside the pointer's work area, at its scale.
#include "shell/common/quick_place.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace orvask {
namespace {

// Checks quickPickRect against a table of pointers, work areas and scales, each with the exact
// rectangle wanted. At 96 dpi an unobstructed result is 480x360, starting 240 left of the pointer
// and 24 above it; the other cases push it back from an edge, scale it or shrink it. A mismatch
// prints the rectangle that came back as its two corners.
std::string show(const ScreenRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

TEST(QuickPickRect, StaysNearThePointerAndInsideTheWorkArea) {
  // A 1920x1080 monitor whose taskbar takes the bottom 40 pixels.
  const ScreenRect full{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    ScreenPoint pointer;
    // Edges rather than a size, and negative for a monitor left of or above the primary one.
    ScreenRect area;
    // 96 is 100 %, so 144 makes 480x360 into 720x540 and the 24 above the pointer into 36.
    int dpi;
    // For the pointer at 1910, centring gives 1670 to 2150, which is 230 past the edge at 1920, so
    // left becomes 1440.
    ScreenRect want;
  };
  const Case cases[] = {
      {"in the middle: centred across the pointer, its top a little above it",
       {960, 500},
       full,
       96,
       {720, 476, 1200, 836}},
      {"near the right edge: pushed left", {1910, 500}, full, 96, {1440, 476, 1920, 836}},
      {"near the bottom edge: pushed up, above the taskbar",
       {960, 1030},
       full,
       96,
       {720, 680, 1200, 1040}},
      {"in the bottom right corner", {1919, 1039}, full, 96, {1440, 680, 1920, 1040}},
      {"near the top left corner", {3, 2}, full, 96, {0, 0, 480, 360}},
      {"a monitor left of and above the primary one",
       {-1000, -300},
       {-1920, -1080, 0, -40},
       96,
       {-1240, -400, -760, -40}},
      {"at its right edge, which touches the primary monitor",
       {-1, -600},
       {-1920, -1080, 0, -40},
       96,
       {-480, -624, 0, -264}},
      {"150 %: 720x540 pixels, 36 above the pointer",
       {960, 500},
       full,
       144,
       {600, 464, 1320, 1004}},
      {"150 % near the bottom right", {1900, 1000}, full, 144, {1200, 500, 1920, 1040}},
      {"a work area smaller than the window: shrunk to it",
       {100, 100},
       {0, 0, 400, 300},
       96,
       {0, 0, 400, 300}},
      {"narrower only: as wide as the area, as high as asked",
       {50, 400},
       {10, 0, 310, 1000},
       96,
       {10, 376, 310, 736}},
      {"a scale of 0 counts as 100 %", {960, 500}, full, 0, {720, 476, 1200, 836}},
      {"an empty work area: whole, at the pointer",
       {960, 500},
       {0, 0, 0, 0},
       96,
       {720, 476, 1200, 836}},
      {"a pointer far off every monitor: brought inside the area",
       {INT_MAX, INT_MIN},
       full,
       96,
       {1440, 0, 1920, 360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenRect got = quickPickRect(c.pointer, c.area, c.dpi);
    // EXPECT rather than ASSERT, so one failing case doesn't hide those after it.
    EXPECT_EQ(got, c.want) << show(got);
  }
}

}  // namespace
}  // namespace orvask
