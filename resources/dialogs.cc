// The dialog templates, in dialog units as a resource script gives them. A control is shown when
// its style holds WS_VISIBLE; the hidden ones are shown by their dialogs' code when needed.
#include "resources/catalogue.h"

namespace lumivox_resources {
namespace {

using win::res::ControlClass;
using win::res::DialogControl;
using namespace win;

constexpr DWORD kVisible = WS_VISIBLE;
constexpr DWORD kLabel = kVisible | SS_LEFT;
constexpr DWORD kCentredLabel = kVisible | SS_CENTER;
// Without WS_TABSTOP the Tab key passes these fields by, and ES_AUTOHSCROLL lets a value longer
// than the field scroll instead of being cut off.
constexpr DWORD kReadOnlyEdit = kVisible | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;
constexpr DWORD kButton = kVisible | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefaultButton = kVisible | WS_TABSTOP | BS_DEFPUSHBUTTON;
// DS_SETFONT is what makes the font name and size in each template count. WS_SYSMENU is left out
// here, so a dialog gets a close box in its caption only if its own entry adds that style.
constexpr DWORD kModal = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;

const DialogControl kAboutControls[] = {
    {ControlClass::kStatic, IDC_STATIC, "#128", kVisible | SS_ICON, 11, 14, 20, 20},
    {ControlClass::kStatic, IDC_STATIC, "Lumivox \u2122 Receiver ", kLabel, 40, 10, 119, 8},
    {ControlClass::kStatic, IDC_STATIC, "Version", kLabel, 40, 22, 35, 8},
    {ControlClass::kStatic, IDC_ABOUT_VERSION_LABEL, "", kLabel, 80, 22, 100, 8},
    {ControlClass::kStatic, IDC_ABOUT_VBI_STACK, "", kLabel, 40, 34, 255, 8},
    {ControlClass::kStatic, IDC_STATIC, "Copyright (C) Brenmoor. All rights reserved.", kLabel, 40,
     46, 255, 8},
    {ControlClass::kButton, IDOK, "OK", kDefaultButton | WS_GROUP, 250, 7, 50, 14},
    {ControlClass::kButton, IDCANCEL, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 250, 26, 50, 14},
};

const DialogControl kSettingsControls[] = {
    {ControlClass::kStatic, IDC_STATIC, "Label Disk :", kLabel, 7, 10, 70, 8},
    {ControlClass::kEdit, IDC_SETTINGS_LABEL, "", kReadOnlyEdit, 82, 8, 80, 12},
    {ControlClass::kStatic, IDC_STATIC, "Total disk space :", kLabel, 7, 28, 70, 8},
    {ControlClass::kEdit, IDC_SETTINGS_TOTAL, "", kReadOnlyEdit | ES_RIGHT, 82, 26, 50, 12},
    {ControlClass::kStatic, IDC_STATIC, "MB", kLabel, 136, 28, 14, 8},
    {ControlClass::kStatic, 1004, "#132", kVisible | SS_BITMAP, 7, 45, 10, 10},
    {ControlClass::kStatic, IDC_STATIC, "Used space :", kLabel, 20, 46, 57, 8},
    {ControlClass::kEdit, IDC_SETTINGS_USED, "", kReadOnlyEdit | ES_RIGHT, 82, 44, 50, 12},
    {ControlClass::kStatic, IDC_STATIC, "MB", kLabel, 136, 46, 14, 8},
    {ControlClass::kStatic, 1003, "#131", kVisible | SS_BITMAP, 7, 63, 10, 10},
    {ControlClass::kStatic, IDC_STATIC, "Free space :", kLabel, 20, 64, 57, 8},
    {ControlClass::kEdit, IDC_SETTINGS_FREE, "", kReadOnlyEdit | ES_RIGHT, 82, 62, 50, 12},
    {ControlClass::kStatic, IDC_STATIC, "MB", kLabel, 136, 64, 14, 8},
    {ControlClass::kStatic, IDC_STATIC, "Minimum free disk space :", kLabel, 7, 86, 90, 8},
    {ControlClass::kEdit, IDC_SETTINGS_MINIMUM, "",
     kVisible | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT, 98, 84, 40, 12},
    {ControlClass::kUpDown, IDC_SETTINGS_UP_DOWN, "",
     kVisible | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
     138, 84, 10, 12},
    {ControlClass::kStatic, IDC_STATIC, "MB", kLabel, 152, 86, 14, 8},
    {ControlClass::kStatic, IDC_SETTINGS_PIE, "", kVisible | SS_NOTIFY, 175, 8, 80, 70},
    {ControlClass::kButton, IDOK, "OK", kDefaultButton, 70, 110, 50, 14},
    {ControlClass::kButton, IDCANCEL, "Cancel", kButton, 142, 110, 50, 14},
};

const DialogControl kChannelScanControls[] = {
    {ControlClass::kStatic, IDC_STATIC, "Scanning channels", kLabel, 7, 8, 74, 8},
    {ControlClass::kStatic, IDC_SCAN_FIRST_CHANNEL, "0", kCentredLabel, 82, 8, 16, 8},
    {ControlClass::kStatic, IDC_STATIC, "to", kCentredLabel, 100, 8, 10, 8},
    {ControlClass::kStatic, IDC_SCAN_LAST_CHANNEL, "99", kCentredLabel, 112, 8, 16, 8},
    {ControlClass::kStatic, IDC_STATIC, "Now scanning channel :", kLabel, 7, 23, 90, 8},
    {ControlClass::kEdit, IDC_SCAN_CURRENT_CHANNEL, "0", WS_BORDER | ES_READONLY | ES_CENTER, 110,
     21, 30, 12},
    {ControlClass::kProgress, IDC_SCAN_PROGRESS, "", kVisible | WS_BORDER, 7, 38, 172, 10},
    {ControlClass::kStatic, IDC_STATIC, "Last compatible channel found :", kLabel, 7, 54, 110, 8},
    {ControlClass::kStatic, IDC_SCAN_LAST_COMPATIBLE, "0", kCentredLabel, 120, 54, 20, 8},
    {ControlClass::kStatic, IDC_STATIC, "Time left :", kLabel, 7, 68, 40, 8},
    {ControlClass::kEdit, IDC_SCAN_MINUTES_LEFT, "200", kReadOnlyEdit | ES_CENTER, 50, 66, 22, 12},
    {ControlClass::kStatic, IDC_STATIC, "min", kLabel, 75, 68, 14, 8},
    {ControlClass::kEdit, IDC_SCAN_SECONDS_LEFT, "200", kReadOnlyEdit | ES_CENTER, 92, 66, 22, 12},
    {ControlClass::kStatic, IDC_STATIC, "sec", kLabel, 117, 68, 14, 8},
    {ControlClass::kButton, IDOK, "Cancel", WS_TABSTOP | BS_DEFPUSHBUTTON, 68, 84, 50, 14},
    // Last, so that it lies above every other control while the dialog waits.
    {ControlClass::kStatic, IDC_SCAN_COVER, "Waiting for statistics ...", kCentredLabel, 0, 0, 186,
     105},
};

const DialogControl kStatisticsControls[] = {
    {ControlClass::kStatic, IDC_STATIC, "Refresh rate ( seconds )", kCentredLabel, 7, 6, 236, 8},
    {ControlClass::kTrackbar, IDC_STATISTICS_SLIDER, "",
     kVisible | WS_TABSTOP | TBS_AUTOTICKS | TBS_HORZ, 17, 16, 216, 16},
    {ControlClass::kStatic, IDC_STATIC, "0", kCentredLabel, 17, 34, 10, 8},
    {ControlClass::kStatic, IDC_STATIC, "1", kCentredLabel, 58, 34, 10, 8},
    {ControlClass::kStatic, IDC_STATIC, "2", kCentredLabel, 99, 34, 10, 8},
    {ControlClass::kStatic, IDC_STATIC, "3", kCentredLabel, 141, 34, 10, 8},
    {ControlClass::kStatic, IDC_STATIC, "4", kCentredLabel, 182, 34, 10, 8},
    {ControlClass::kStatic, IDC_STATIC, "5", kCentredLabel, 223, 34, 10, 8},
    {ControlClass::kEdit, IDC_STATISTICS_TEXT, "",
     kVisible | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 7, 46, 236,
     118},
    {ControlClass::kButton, IDOK, "OK", kDefaultButton, 100, 170, 50, 14},
    {ControlClass::kButton, IDCANCEL, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 193, 170, 50, 14},
};

const DialogControl kSelectBroadcasterControls[] = {
    {ControlClass::kStatic, IDC_STATIC,
     "Lumivox Receiver found the following broadcasters carrying Lumivox data.\nChoose the one "
     "with "
     "the best reception :",
     kLabel, 7, 7, 276, 18},
    {ControlClass::kListView, IDC_BROADCASTER_LIST, "",
     kVisible | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, 7, 28, 276, 95},
    {ControlClass::kButton, IDOK, "OK", kDefaultButton, 85, 129, 50, 14},
    {ControlClass::kButton, IDCANCEL, "Cancel", kButton, 155, 129, 50, 14},
};

}  // namespace

extern const win::res::DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, "About Lumivox Receiver", kModal | WS_SYSMENU | DS_CENTER, "Courier New", 9, 0,
     0, 307, 62, kAboutControls},
    {IDD_SETTINGS, "Lumivox Receiver Settings", kModal | DS_CENTER, "MS Sans Serif", 8, 0, 0, 262,
     131, kSettingsControls},
    {IDD_CHANNEL_SCAN, "Lumivox Receiver Channel Scan", kModal, "MS Sans Serif", 8, 0, 0, 186, 105,
     kChannelScanControls},
    {IDD_STATISTICS, "Lumivox Receiver Statistics", kModal | DS_CENTER, "Courier New", 8, 0, 0, 250,
     190, kStatisticsControls},
    {IDD_SELECT_BROADCASTER, "Select Broadcaster", kModal | WS_SYSMENU | DS_CENTER, "MS Sans Serif",
     8, 0, 0, 290, 150, kSelectBroadcasterControls},
};
// Taken from the table itself, so a new template is counted without further change.
extern const std::size_t kDialogCount = sizeof kDialogs / sizeof kDialogs[0];

}  // namespace lumivox_resources
