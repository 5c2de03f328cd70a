// The quick pick's place on the screen.
#include "shell/common/quick_place.hpp"

#include <algorithm>
#include <climits>

namespace orvask {

namespace {

// `size` logical pixels at `dpi`, rounded to the nearest pixel and kept within an int.
int scaled(int size, int dpi) {
  const long long px = (static_cast<long long>(size) * dpi + 48) / 96;
  return static_cast<int>(std::clamp<long long>(px, 0, INT_MAX / 4));
}

// `start` moved so that [start, start + size) lies within [low, high); size <= high - low.
int within(long long start, int size, int low, int high) {
  return static_cast<int>(std::clamp<long long>(start, low, static_cast<long long>(high) - size));
}

}  // namespace

ScreenRect quickPickRect(ScreenPoint pointer, ScreenRect area, int dpi, int logicalWidth,
                         int logicalHeight) {
  if (dpi <= 0) dpi = 96;
  int w = scaled(logicalWidth, dpi);
  int h = scaled(logicalHeight, dpi);
  const long long x = static_cast<long long>(pointer.x) - w / 2;
  const long long y = static_cast<long long>(pointer.y) - scaled(kQuickPickAbovePointer, dpi);
  if (area.right <= area.left || area.bottom <= area.top) {
    const int left = static_cast<int>(std::clamp<long long>(x, INT_MIN / 2, INT_MAX / 2));
    const int top = static_cast<int>(std::clamp<long long>(y, INT_MIN / 2, INT_MAX / 2));
    return ScreenRect{left, top, left + w, top + h};
  }
  w = std::min<long long>(w, static_cast<long long>(area.right) - area.left);
  h = std::min<long long>(h, static_cast<long long>(area.bottom) - area.top);
  const int left = within(x, w, area.left, area.right);
  const int top = within(y, h, area.top, area.bottom);
  return ScreenRect{left, top, left + w, top + h};
}

}  // namespace orvask
