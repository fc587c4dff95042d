/*
 * Classifies pixels packed as 0xRRGGBB by limits on each channel, so that shades near a colour
 * count too, and counts the pixels that pass a test or differ between two pictures.
 */
#include "tests/platform/ui/picture_colours.h"

#include <algorithm>

namespace lvtest {

using platform::ui::Picture;

bool IsBlue(unsigned c) {
  return (c >> 16) < 0x40 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) > 0xC0;
}
bool IsYellow(unsigned c) {
  return (c >> 16) > 0xE0 && ((c >> 8) & 0xFF) > 0xE0 && (c & 0xFF) < 0x40;
}
bool IsRed(unsigned c) {
  return (c >> 16) > 0xB0 && ((c >> 8) & 0xFF) < 0x70 && (c & 0xFF) < 0x70;
}

int CountPixels(const Picture& picture, const std::function<bool(unsigned)>& test,
                const Area& area) {
  int n = 0;
  // Clipping the area to the picture keeps the coordinates in range and turns the default Area
  // into the whole picture.
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, picture.height); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, picture.width); ++x) {
      n += test(picture.At(x, y)) ? 1 : 0;
    }
  }
  return n;
}

int ChangedPixels(const Picture& before, const Picture& after) {
  int changed = 0;
  // Pictures of unequal size are compared only as far as the shorter one reaches.
  for (std::size_t i = 0; i < before.rgb.size() && i < after.rgb.size(); ++i) {
    changed += before.rgb[i] != after.rgb[i];
  }
  return changed;
}

}  // namespace lvtest
