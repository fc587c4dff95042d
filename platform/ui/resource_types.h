// The shapes of a program's resources: string table, menus, dialog templates, icons and bitmaps.
// Each program holds its own data in these shapes (the controller's is in resources/) and hands
// its catalogue to the framework at start, as a Windows module carries its own resources; both UI
// backends read every resource through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/ui_types.h"

namespace win::res {

struct StringEntry {
  UINT id;
  std::string_view text;
};

struct MenuItem {
  UINT id;                // command id; 0 for a separator or a popup
  std::string_view text;  // empty for a separator
  UINT flags;             // MF_GRAYED, MF_SEPARATOR, MF_POPUP, ...
  std::span<const MenuItem> items;  // the items of a popup
};

struct Menu {
  UINT id;
  std::span<const MenuItem> items;
};

enum class ControlClass { kStatic, kButton, kEdit, kProgress, kListView, kTrackbar, kUpDown };

// One control of a dialog template; positions and sizes in dialog units, as in a resource script.
struct DialogControl {
  ControlClass control_class;
  int id;                 // IDC_STATIC (-1) for controls nobody addresses
  std::string_view text;  // caption, or "#<id>" naming the icon or bitmap of an SS_ICON/SS_BITMAP static
  DWORD style;            // WS_*, SS_*, ES_*, BS_*, ... (WS_CHILD is implied)
  int x, y, cx, cy;
  DWORD ex_style = 0;
};

struct DialogTemplate {
  UINT id;
  std::string_view caption;
  DWORD style;  // DS_*, WS_*
  std::string_view font_name;
  int font_points;
  int x, y, cx, cy;
  std::span<const DialogControl> controls;
};

// A 16-colour picture as the resource compiler would hold it: width × height palette indices, and a
// transparency mask for icons.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<BYTE> pixels;      // palette index per pixel, row by row from the top
  std::vector<bool> transparent;  // per pixel; empty for bitmaps
  COLORREF Color(int x, int y) const;
  bool Transparent(int x, int y) const {
    return !transparent.empty() && transparent[static_cast<std::size_t>(y * width + x)];
  }
};

// The 16 colours of the standard palette, in their usual order.
extern const COLORREF kPalette16[16];

struct IconResource {
  UINT id;
  std::string_view description;
  Image large;  // 32 × 32
  Image small;  // 16 × 16
  // The name the picture is installed under in the desktop's icon theme (hicolor), empty for one
  // that is not: a tray that finds the name in the user's theme shows the theme's picture, which
  // may restyle it, and this one otherwise.
  std::string_view theme_name = {};
};

struct BitmapResource {
  UINT id;
  std::string_view description;
  Image image;
};

// The catalogue of one program module.
struct Catalogue {
  std::span<const StringEntry> strings;
  std::span<const Menu> menus;
  std::span<const DialogTemplate> dialogs;
  std::span<const IconResource> icons;
  std::span<const BitmapResource> bitmaps;
  // The product's name, as the module's version resource carries it: the desktop lists the
  // program's tray icons under it. Empty leaves the program's file name.
  std::string_view product_name = {};

  const StringEntry* FindString(UINT id) const;
  const Menu* FindMenu(UINT id) const;
  const DialogTemplate* FindDialog(UINT id) const;
  const IconResource* FindIcon(UINT id) const;
  const BitmapResource* FindBitmap(UINT id) const;
};

}  // namespace win::res

namespace win {

// Hands this program's resource catalogue to the window framework: from then on LoadStringA,
// LoadIconA, LoadMenuA, the dialog templates and both backends' pictures read it. A program calls
// it at start, before anything loads a resource; the catalogue must live as long as the program
// (null takes it back). Without one no resource is found, as in a module that carries none, and the
// first lookup says so once on standard error.
void AfxSetResourceCatalogue(const res::Catalogue* catalogue);
// The catalogue handed over, or null.
const res::Catalogue* AfxGetResourceCatalogue();
// String `id` of the catalogue handed over, whole; empty when there is none.
std::string AfxLoadString(UINT id);

}  // namespace win
