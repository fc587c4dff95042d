// The few GDI calls an owner-painted control needs: solid brushes and Pie, through a device context
// that each backend provides (Qt paints, the headless backend records).
#pragma once

#include "platform/ui/ui_types.h"

namespace win {

class CWnd;

HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
// Draws a pie slice of the ellipse in (left, top, right, bottom), counter-clockwise from the radial
// through (x1, y1) to the radial through (x2, y2), filled with the selected brush.
BOOL Pie(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush);

class CGdiObject {
 public:
  CGdiObject() = default;
  ~CGdiObject();
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  HGDIOBJ m_hObject = nullptr;
  BOOL DeleteObject();
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
};

class CDC {
 public:
  HDC m_hDC = nullptr;
  HGDIOBJ SelectObject(CGdiObject* object);
  HGDIOBJ SelectObject(HGDIOBJ object);
  BOOL Pie(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
  BOOL Pie(LPCRECT rect, POINT start, POINT end);
};

// The device context of one painting of a window, valid inside its OnPaint.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();

 private:
  HGDIOBJ original_brush_ = nullptr;
};

}  // namespace win
