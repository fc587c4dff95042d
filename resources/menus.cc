// The tray's popup menu 130 and the frame's own menu 128 (never shown: the frame stays hidden).
#include "resources/catalogue.h"

namespace lumivox_resources {
namespace {

using win::res::MenuItem;

constexpr UINT kSeparator = win::MF_SEPARATOR;

// Id 0 with empty text goes with the separator flag; the commands carry the ids from resource.h.
// This array must stay defined ahead of kTrayMenu, whose popup entry refers to it as its children.
const MenuItem kTrayItems[] = {
    {ID_TRAY_START, "Start Lumivox Receiver", 0, {}},
    {ID_TRAY_STOP, "Stop Lumivox Receiver", 0, {}},
    {0, "", kSeparator, {}},
    {ID_TRAY_SETTINGS, "Lumivox Receiver Settings...", 0, {}},
    {ID_TRAY_UPGRADE, "Upgrade Lumivox Receiver", win::MF_GRAYED, {}},
    {ID_TRAY_SCAN_CHANNELS, "Scan Channels ...", 0, {}},
    {ID_TRAY_STATISTICS, "Reception Statistics ...", 0, {}},
    {ID_TRAY_QUALITY_METER, "Quality Meter ...", 0, {}},
    {ID_TRAY_SIGNAL_SOURCE, "Signal Source ...", 0, {}},
    {ID_TRAY_SELECT_BROADCASTER, "Select Broadcaster Channel ...", 0, {}},
    {0, "", kSeparator, {}},
    {ID_TRAY_ABOUT, "About...", 0, {}},
};
const MenuItem kTrayMenu[] = {{0, "&Tray", win::MF_POPUP, kTrayItems}};

const MenuItem kFileItems[] = {{57665, "E&xit", 0, {}}};
const MenuItem kHelpItems[] = {{57664, "&About Quenby...", 0, {}}};
const MenuItem kFrameMenu[] = {
    {0, "&File", win::MF_POPUP, kFileItems},
    {0, "&Help", win::MF_POPUP, kHelpItems},
};

}  // namespace

// A const at namespace scope has internal linkage by default, so extern is what lets other files
// link to this table.
extern const win::res::Menu kMenus[] = {
    {IDR_MAINFRAME, kFrameMenu},
    {IDR_TRAY_MENU, kTrayMenu},
};
// Dividing the sizes counts the entries at compile time, here 2, so a menu added to kMenus needs
// no second edit.
extern const std::size_t kMenuCount = sizeof kMenus / sizeof kMenus[0];

}  // namespace lumivox_resources
