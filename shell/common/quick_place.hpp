// Where the quick pick opens: near the pointer, on the pointer's monitor, whole inside that
// monitor's work area, at that monitor's scale. Plain arithmetic in screen pixels, so that every
// toolkit places it alike and the edges are tested without a display.
#pragma once

namespace orvask {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// Right and bottom are one past the last pixel, as the desktops report work areas.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The quick pick's size and how far its top sits above the pointer, in logical pixels (at
// 96 dots per inch): the pointer lands inside the window, just under its search box.
inline constexpr int kQuickPickWidth = 480;
inline constexpr int kQuickPickHeight = 360;
inline constexpr int kQuickPickAbovePointer = 24;

// The window's rectangle for `pointer` on a monitor whose work area is `workArea` and whose
// scale is `dpi` (96 is 100 %): centred across the pointer, its top a little above it, pushed
// back inside the work area, and shrunk to the work area where that is smaller than the window.
// An empty work area (a monitor that reports none) leaves the window whole at the pointer; a
// scale of 0 or less counts as 100 %.
ScreenRect quickPickRect(ScreenPoint pointer, ScreenRect workArea, int dpi,
                         int logicalWidth = kQuickPickWidth, int logicalHeight = kQuickPickHeight);

}  // namespace orvask
