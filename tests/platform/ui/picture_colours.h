// The colours of the logo and of the red X across the stopped icon, as the pixel checks of every
// backend look for them (portable: no display or toolkit here).
#pragma once

#include <functional>

#include "platform/ui/ui_testing.h"

namespace lvtest {

bool IsBlue(unsigned c);
bool IsYellow(unsigned c);
bool IsRed(unsigned c);
inline bool IsLogo(unsigned c) {
  return IsBlue(c) || IsYellow(c);
}

// How many pixels of `area` pass `test` (the whole picture when `area` is left out).
struct Area {
  int left = 0, top = 0, right = 1 << 30, bottom = 1 << 30;
};
int CountPixels(const platform::ui::Picture& picture, const std::function<bool(unsigned)>& test,
                const Area& area = {});

// How many pixels differ between two pictures of the same place.
int ChangedPixels(const platform::ui::Picture& before, const platform::ui::Picture& after);

}  // namespace lvtest
