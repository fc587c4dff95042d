#include "dialogs/disk_usage_pie.h"

#include "hub/message_catalogue.h"

namespace {

constexpr win::COLORREF kFreeColour = win::RGB(255, 255, 0);
constexpr win::COLORREF kUsedColour = win::RGB(0, 0, 255);

}  // namespace

CDiskUsagePie::CDiskUsagePie() {
  Messages().On(kPictureFailedMessage, this, &CDiskUsagePie::OnPictureFailed);
}

void CDiskUsagePie::SetFreeShare(double x) {
  win::RECT client{};
  GetClientRect(&client);
  const double w = client.right, h = client.bottom;
  const double m = static_cast<int>(client.right / 2);
  // The point walks clockwise around the client rectangle from the top centre, in equal steps
  // along the edge in each eighth.
  double px, py;
  if (x <= 12.5) {
    px = m + x * m / 12.5;
    py = 1;
  } else if (x <= 37.5) {
    px = w;
    py = (x - 12.5) * h / 25;
  } else if (x <= 62.5) {
    px = w - (x - 37.5) * w / 25;
    py = h;
  } else if (x <= 87.5) {
    px = 1;
    py = h - (x - 62.5) * h / 25;
  } else {
    px = (x - 87.5) * m / 12.5;
    py = 1;
  }
  m_nRadialX = static_cast<std::int32_t>(px);
  m_nRadialY = static_cast<std::int32_t>(py);
  m_bAllFree = x >= 100;
}

void CDiskUsagePie::OnPaint() {
  win::CPaintDC dc(this);
  win::RECT client{};
  GetClientRect(&client);
  const int w = client.right, h = client.bottom, m = w / 2;
  win::CBrush yellow(kFreeColour), blue(kUsedColour);
  const win::HGDIOBJ original = dc.SelectObject(&yellow);
  bool drawn = dc.Pie(1, 1, w, h, m_nRadialX, m_nRadialY, m, 1) != win::FALSE;
  if (drawn && !m_bAllFree) {
    dc.SelectObject(&blue);
    drawn = dc.Pie(1, 1, w, h, m, 1, m_nRadialX, m_nRadialY) != win::FALSE;
  }
  dc.SelectObject(original);
  // A box opened inside a painting would run its loop there; it opens once the painting is over.
  if (!drawn) PostMessage(kPictureFailedMessage);
}

win::LRESULT CDiskUsagePie::OnPictureFailed(win::WPARAM, win::LPARAM) {
  ShowCatalogueMessage(GetParent(), IDS_PICTURE_FAILED);
  return 0;
}
