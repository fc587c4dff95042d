// The settings dialog's pie (control 1001): the disk's free share in yellow from twelve o'clock
// clockwise, the used share in blue.
#pragma once

#include <cstdint>

#include "platform/ui/dialog.h"

class CDiskUsagePie : public win::COwnerDrawnStatic {
 public:
  CDiskUsagePie();

  // Places the radial point where a free share of `percent` ends on the rim of the control's
  // current client rectangle.
  void SetFreeShare(double percent);
  void OnPaint() override;

  // Where the free share ends, in client coordinates; (0, 0) until SetFreeShare.
  win::POINT RadialPoint() const { return {m_nRadialX, m_nRadialY}; }

 private:
  // Posted by a painting that failed.
  static constexpr win::UINT kPictureFailedMessage = win::WM_USER + 100;
  win::LRESULT OnPictureFailed(win::WPARAM wParam, win::LPARAM lParam);

  std::int32_t m_nRadialX = 0;
  std::int32_t m_nRadialY = 0;
  // The whole disc is free: the two radials coincide, and only the yellow disc is drawn.
  bool m_bAllFree = false;
};
