// The tray's popup menu 130 and the frame's own menu 128 (never shown: the frame stays hidden).
#include "resources/catalogue.h"

namespace lumivox_resources {
namespace {

using win::res::MenuItem;

constexpr UINT kSeparator = win::MF_SEPARATOR;

// Separators and popups carry id 0 because they send no command. The upgrade entry is the only one
// that starts grayed.
const MenuItem kTrayItems[] = {
    {32773, "Start Lumivox Receiver", 0, {}},
    {32774, "Stop Lumivox Receiver", 0, {}},
    {0, "", kSeparator, {}},
    {32771, "Lumivox Receiver Settings...", 0, {}},
    {32779, "Upgrade Lumivox Receiver", win::MF_GRAYED, {}},
    {32775, "Scan Channels ...", 0, {}},
    {32778, "Reception Statistics ...", 0, {}},
    {32772, "Quality Meter ...", 0, {}},
    {32781, "Signal Source ...", 0, {}},
    {32782, "Select Broadcaster Channel ...", 0, {}},
    {0, "", kSeparator, {}},
    {32776, "About...", 0, {}},
};
// The entries hang under a single popup because a context menu is shown from a popup, not from a
// menu's top level.
const MenuItem kTrayMenu[] = {{0, "&Tray", win::MF_POPUP, kTrayItems}};

const MenuItem kFileItems[] = {{57665, "E&xit", 0, {}}};
const MenuItem kHelpItems[] = {{57664, "&About Quenby...", 0, {}}};
const MenuItem kFrameMenu[] = {
    {0, "&File", win::MF_POPUP, kFileItems},
    {0, "&Help", win::MF_POPUP, kHelpItems},
};

}  // namespace

// Declared extern, like the count below, so that catalogue.cc can link to it; a plain const would
// stay private to this file.
extern const win::res::Menu kMenus[] = {
    {IDR_MAINFRAME, kFrameMenu},
    {IDR_TRAY_MENU, kTrayMenu},
};
extern const std::size_t kMenuCount = sizeof kMenus / sizeof kMenus[0];

}  // namespace lumivox_resources
