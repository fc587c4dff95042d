#include "resources/catalogue.h"

namespace lumivox_resources {

extern const win::res::Menu kMenus[];
extern const std::size_t kMenuCount;
extern const win::res::DialogTemplate kDialogs[];
extern const std::size_t kDialogCount;

namespace {

// These must match kYellow and kBlue in icons.cc, whose painters index the same palette.
constexpr BYTE kYellowIndex = 11;
constexpr BYTE kBlueIndex = 12;

struct Pictures {
  win::res::IconResource icons[4];
  win::res::BitmapResource bitmaps[2];
};

win::res::IconResource MakeIcon(unsigned id, std::string_view description,
                                std::string_view theme_name) {
  return {id, description, DrawIcon(id, 32), DrawIcon(id, 16), theme_name};
}

// The icons' theme names: the logo is the application's icon, which the desktop entries name; the
// tray's three are status icons.
const Pictures& ThePictures() {
  static const Pictures pictures{
      {MakeIcon(IDI_LOGO, "the product logo, a circular emblem, blue and yellow", "lumivox-tray"),
       MakeIcon(kIconReceiverStopped, "the logo crossed out by a red X",
                "lumivox-receiver-stopped"),
       MakeIcon(kIconReceiverRunning, "the logo", "lumivox-receiver-running"),
       MakeIcon(kIconScanning, "the logo with a grey magnifying glass over it",
                "lumivox-receiver-scanning")},
      {{IDB_FREE_SPACE, "a yellow square", DrawSquareBitmap(kYellowIndex, 16)},
       {IDB_USED_SPACE, "a blue square", DrawSquareBitmap(kBlueIndex, 16)}}};
  return pictures;
}

}  // namespace

const win::res::Catalogue& ProgramCatalogue() {
  static const win::res::Catalogue catalogue{{kStringTable, kStringTableSize},
                                             {kMenus, kMenuCount},
                                             {kDialogs, kDialogCount},
                                             ThePictures().icons,
                                             ThePictures().bitmaps,
                                             "Lumivox Receiver"};
  return catalogue;
}

}  // namespace lumivox_resources
