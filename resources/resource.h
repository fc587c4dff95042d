// The controller's resource ids: every message, menu command, dialog template and control by the
// one name the code calls it. The resource data (resources/*.cc) and every user of an id take it
// from here, so a number is written once.
#pragma once

#include "platform/win_types.h"

// The frame's resource: its title is the first line of this string ("Quenby").
constexpr win::UINT IDR_MAINFRAME = 128;
// The tray icon's record id, which is also the popup menu's resource id.
constexpr win::UINT IDR_TRAY_MENU = 130;

// The frame's title in the window list.
constexpr win::UINT IDS_APP_TITLE = 57344;

// Icons: the product logo, and the three of the notification area (0 there removes the icon).
constexpr int IDI_LOGO = 128;
constexpr int kIconReceiverStopped = 129;
constexpr int kIconReceiverRunning = 131;
constexpr int kIconScanning = 175;
constexpr int kIconRemoved = 0;
// The settings dialog's two squares.
constexpr win::UINT IDB_FREE_SPACE = 131;  // yellow
constexpr win::UINT IDB_USED_SPACE = 132;  // blue

// Commands of the tray popup menu, in the popup's order.
constexpr win::UINT ID_TRAY_START = 32773;
constexpr win::UINT ID_TRAY_STOP = 32774;
constexpr win::UINT ID_TRAY_SETTINGS = 32771;
constexpr win::UINT ID_TRAY_UPGRADE = 32779;
constexpr win::UINT ID_TRAY_SCAN_CHANNELS = 32775;
constexpr win::UINT ID_TRAY_STATISTICS = 32778;
constexpr win::UINT ID_TRAY_QUALITY_METER = 32772;
constexpr win::UINT ID_TRAY_SIGNAL_SOURCE = 32781;
constexpr win::UINT ID_TRAY_SELECT_BROADCASTER = 32782;
constexpr win::UINT ID_TRAY_ABOUT = 32776;

// Dialog templates and their controls.
constexpr win::UINT IDD_ABOUTBOX = 100;
constexpr int IDC_ABOUT_VERSION_LABEL = 1051;
constexpr int IDC_ABOUT_VBI_STACK = 1014;

constexpr win::UINT IDD_SETTINGS = 102;
constexpr int IDC_SETTINGS_PIE = 1001;
constexpr int IDC_SETTINGS_LABEL = 1002;
constexpr int IDC_SETTINGS_MINIMUM = 1005;
constexpr int IDC_SETTINGS_TOTAL = 1006;
constexpr int IDC_SETTINGS_USED = 1007;
constexpr int IDC_SETTINGS_FREE = 1008;
constexpr int IDC_SETTINGS_UP_DOWN = 1020;

constexpr win::UINT IDD_CHANNEL_SCAN = 138;
constexpr int IDC_SCAN_CURRENT_CHANNEL = 1010;
constexpr int IDC_SCAN_PROGRESS = 1011;
constexpr int IDC_SCAN_MINUTES_LEFT = 1012;
constexpr int IDC_SCAN_SECONDS_LEFT = 1013;
constexpr int IDC_SCAN_FIRST_CHANNEL = 1027;
constexpr int IDC_SCAN_LAST_CHANNEL = 1029;
constexpr int IDC_SCAN_LAST_COMPATIBLE = 1052;
constexpr int IDC_SCAN_COVER = 1054;
// The Cancel button carries the OK id (IDOK).
constexpr int IDC_SCAN_CANCEL = 1;

constexpr win::UINT IDD_STATISTICS = 143;
constexpr int IDC_STATISTICS_TEXT = 1031;
constexpr int IDC_STATISTICS_SLIDER = 1032;

constexpr win::UINT IDD_SELECT_BROADCASTER = 169;
constexpr int IDC_BROADCASTER_LIST = 1053;

// Messages, by their text's id (the caption is the catalogue's).
constexpr win::UINT IDS_SCAN_CONFIRMATION = 57666;
constexpr win::UINT IDS_STOP_CONFIRMATION = 57669;
constexpr win::UINT IDS_REGISTER_FAILED = 57670;
constexpr win::UINT IDS_FULL_PATH_UNREADABLE = 57674;
constexpr win::UINT IDS_FULL_PATH_UNREADABLE_CAPTION = 57675;
constexpr win::UINT IDS_MINIMUM_UNAVAILABLE = 57676;
constexpr win::UINT IDS_WIN32_API_FAILED = 57678;
constexpr win::UINT IDS_WRONG_OS_VERSION = 57680;
constexpr win::UINT IDS_LOAD_LIBRARY_FAILED = 57682;
constexpr win::UINT IDS_RECEIVER_FAILED_TO_OPEN = 57684;
constexpr win::UINT IDS_MINIMUM_NOT_SAVED = 57688;
constexpr win::UINT IDS_UNREGISTER_FAILED = 57690;
constexpr win::UINT IDS_RECEIVER_ALREADY_CLOSED = 57692;
constexpr win::UINT IDS_FORCE_CLOSE_QUESTION = 57694;
constexpr win::UINT IDS_FORCED_CLOSE_FAILED = 57696;
constexpr win::UINT IDS_CLOSE_INTERNAL_ERROR = 57698;
constexpr win::UINT IDS_SCAN_START_FAILED = 57700;
constexpr win::UINT IDS_SCAN_START_FAILED_CAPTION = 57701;
constexpr win::UINT IDS_SCAN_STOP_FAILED = 57702;
constexpr win::UINT IDS_SCAN_STOP_FAILED_CAPTION = 57703;
// The verdicts of a scan: how it ended, then what became of the table.
constexpr win::UINT IDS_SCAN_FINISHED_NEW_TABLE = 57704;
constexpr win::UINT IDS_SCAN_FINISHED_TABLE_KEPT = 57706;
constexpr win::UINT IDS_SCAN_FINISHED_NO_BROADCASTER = 57708;
constexpr win::UINT IDS_SCAN_ABORTED_NEW_TABLE = 57710;
constexpr win::UINT IDS_SCAN_ABORTED_TABLE_KEPT = 57712;
constexpr win::UINT IDS_SCAN_ABORTED_NO_BROADCASTER = 57714;
constexpr win::UINT IDS_SCAN_PREMATURE_NEW_TABLE = 57716;
constexpr win::UINT IDS_SCAN_PREMATURE_TABLE_KEPT = 57718;
constexpr win::UINT IDS_SCAN_PREMATURE_NO_BROADCASTER = 57720;
constexpr win::UINT IDS_CANNOT_READ_REGISTRY = 57722;
constexpr win::UINT IDS_APPLICATION_FAILED = 57724;
// The disk-space warnings.
constexpr win::UINT IDS_DISK_1MB_LEFT = 57726;
constexpr win::UINT IDS_DISK_2MB_LEFT = 57728;
constexpr win::UINT IDS_DISK_MINIMUM_REACHED = 57730;
constexpr win::UINT IDS_DISK_RESUMED = 57732;
constexpr win::UINT IDS_TIMER_REFUSED = 57734;
constexpr win::UINT IDS_UPGRADE_FAILED = 57736;
constexpr win::UINT IDS_QUALITY_METER_FAILED = 57738;
constexpr win::UINT IDS_SIGNAL_SOURCE_CHANGED = 57740;
constexpr win::UINT IDS_PICTURE_FAILED = 57742;
constexpr win::UINT IDS_RESTART_FOR_BROADCASTER = 57744;
constexpr win::UINT IDS_BROADCASTER_FILE_MISSING = 57746;
constexpr win::UINT IDS_BROADCASTER_PATH_UNREADABLE = 57748;
constexpr win::UINT IDS_BROADCASTER_FILE_NOT_DELETED = 57750;
constexpr win::UINT IDS_BROADCASTER_FILE_NOT_WRITTEN = 57752;
constexpr win::UINT IDS_NO_COMPATIBLE_BROADCASTER = 57754;
constexpr win::UINT IDS_NEED_MORE_RESOURCES = 57757;
constexpr win::UINT IDS_CANNOT_START_RECEIVER = 57759;
