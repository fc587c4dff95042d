/*
 * Holds the quality meter's texts, dialog layout and icon, and hands them out as one catalogue.
 * The tables are compile-time constants, while the icon's two sizes are drawn by code when the
 * catalogue is first asked for.
 */
#include "sim/quality/quality_resources.h"

#include <algorithm>

namespace lvsim {
namespace {

using namespace win;
using win::res::ControlClass;

constexpr res::StringEntry kStrings[] = {
    {IDS_QUALITY_USAGE, "Usage: Quality.exe -D<data channel> -T<transport library>"},
    {IDS_QUALITY_NO_NAME, "(none)"},
    {IDS_RECEIVER_RUNNING, "receiving"},
    {IDS_RECEIVER_NOT_RUNNING, "not running"},
    {IDS_NO_READING, "-"},
};

constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT;
// Captions sit at x 34 and their values at x 108. The value fields start empty and have ids of
// their own so that the dialog can fill them at run time; the captions share IDC_STATIC.
constexpr res::DialogControl kControls[] = {
    {ControlClass::kStatic, IDC_STATIC, "#1", WS_VISIBLE | SS_ICON, 7, 7, 20, 20},
    {ControlClass::kStatic, IDC_STATIC, "Data channel :", kLabel, 34, 8, 70, 8},
    {ControlClass::kStatic, IDC_DATA_CHANNEL, "", kLabel, 108, 8, 90, 8},
    {ControlClass::kStatic, IDC_STATIC, "Transport library :", kLabel, 34, 20, 70, 8},
    {ControlClass::kStatic, IDC_TRANSPORT_LIBRARY, "", kLabel, 108, 20, 90, 8},
    {ControlClass::kStatic, IDC_STATIC, "Receiver :", kLabel, 34, 36, 70, 8},
    {ControlClass::kStatic, IDC_RECEIVER_STATE, "", kLabel, 108, 36, 90, 8},
    {ControlClass::kStatic, IDC_STATIC, "Bit error rate :", kLabel, 34, 48, 70, 8},
    {ControlClass::kStatic, IDC_BIT_ERROR_RATE, "", kLabel, 108, 48, 90, 8},
    {ControlClass::kStatic, IDC_STATIC, "Files received :", kLabel, 34, 60, 70, 8},
    {ControlClass::kStatic, IDC_FILES_RECEIVED, "", kLabel, 108, 60, 90, 8},
    {ControlClass::kStatic, IDC_STATIC, "Files lost :", kLabel, 34, 72, 70, 8},
    {ControlClass::kStatic, IDC_FILES_LOST, "", kLabel, 108, 72, 90, 8},
    {ControlClass::kStatic, IDC_STATIC, "Stream bytes :", kLabel, 34, 84, 70, 8},
    {ControlClass::kStatic, IDC_STREAM_BYTES, "", kLabel, 108, 84, 90, 8},
    {ControlClass::kButton, IDCANCEL, "Close", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 78, 100,
     50, 14},
};

constexpr res::DialogTemplate kDialogs[] = {
    {IDD_QUALITY_METER, "Lumivox Quality Meter",
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER, "MS Sans Serif",
     8, 0, 0, 206, 121, kControls},
};

// Five bars of rising height, green on a transparent ground: the signal's strength.
res::Image DrawBars(int size) {
  constexpr BYTE kGreen = 10;
  constexpr BYTE kBlack = 0;
  res::Image image;
  image.width = image.height = size;
  image.pixels.assign(static_cast<std::size_t>(size * size), kBlack);
  image.transparent.assign(static_cast<std::size_t>(size * size), true);
  // The width is a divisor below, so size must be at least 5. Size 32 gives bars 6 wide, size 16
  // gives 3, each including its gap column.
  const int bar = size / 5;
  for (int x = 0; x < size; ++x) {
    // Five bars of 6 cover only 30 of 32 columns; columns 30 and 31 would get index 5 and are held
    // to the last bar.
    const int index = std::min(x / bar, 4);
    if (x % bar == bar - 1) continue;  // the gap between two bars
    // Multiplying before dividing lets the last bar reach the full height: for size 32 the tops
    // are 26, 20, 13, 7 and 0.
    const int top = size - (index + 1) * size / 5;
    for (int y = top; y < size; ++y) {
      std::size_t at = static_cast<std::size_t>(y * size + x);
      image.pixels[at] = kGreen;
      image.transparent[at] = false;
    }
  }
  return image;
}

}  // namespace

const res::Catalogue& QualityCatalogue() {
  // Both objects are function statics, so the icons are drawn once and the returned reference
  // stays valid after the call.
  static const res::IconResource icons[] = {
      {IDI_QUALITY_METER, "five green bars of rising height", DrawBars(32), DrawBars(16)}};
  static const res::Catalogue catalogue{kStrings, {}, kDialogs, icons, {}};
  return catalogue;
}

}  // namespace lvsim
