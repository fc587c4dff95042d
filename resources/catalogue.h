// The controller's resources. The controller hands ProgramCatalogue() to the window framework at
// start (win::AfxSetResourceCatalogue); both UI backends read them from there by the numbers below.
#pragma once

#include <cstddef>

#include "platform/ui/resource_types.h"

namespace lumivox_resources {

using win::BYTE;
using win::UINT;

// Dialog templates.
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_SETTINGS = 102;
constexpr unsigned IDD_CHANNEL_SCAN = 138;
constexpr unsigned IDD_STATISTICS = 143;
constexpr unsigned IDD_SELECT_BROADCASTER = 169;

// Menus (128 is also the frame's resource id: its title is the first line of string 128).
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDR_TRAY_MENU = 130;

// Icons and bitmaps.
constexpr unsigned IDI_LOGO = 128;
constexpr unsigned IDI_RECEIVER_STOPPED = 129;
constexpr unsigned IDI_RECEIVER_RUNNING = 131;
constexpr unsigned IDI_SCANNING = 175;
constexpr unsigned IDB_FREE_SPACE = 131;  // yellow square
constexpr unsigned IDB_USED_SPACE = 132;  // blue square

// Other strings.
constexpr unsigned IDS_APP_TITLE = 57344;

const win::res::Catalogue& ProgramCatalogue();

extern const win::res::StringEntry kStringTable[];
extern const std::size_t kStringTableSize;

// Draws icon `id` (size 32 or 16) from its description; used once, when the catalogue is built.
win::res::Image DrawIcon(unsigned id, int size);
win::res::Image DrawSquareBitmap(BYTE palette_index, int size);

}  // namespace lumivox_resources
