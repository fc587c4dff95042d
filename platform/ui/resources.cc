/*
 * Finds a program's resources by id in the catalogue the program handed over. Setting the
 * catalogue stores only a pointer, which Resources() loads again on each call; the Find methods
 * then search the table of their kind. While no catalogue is set, Resources() gives an empty one
 * instead, so its callers need no null check and simply find nothing.
 */
#include "platform/ui/resource_types.h"
#include "platform/ui/ui_core.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>

namespace win::res {

const COLORREF kPalette16[16] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255),
};

COLORREF Image::Color(int x, int y) const {
  // x and y must lie inside the picture: at width 32, (3, 2) reads pixels[67]. The mask keeps the
  // index within the 16 colours, so 0x1F reads entry 15.
  return kPalette16[pixels[static_cast<std::size_t>(y * width + x)] & 0xF];
}

namespace {
template <class T>
const T* FindById(std::span<const T> items, UINT id) {
  // A linear search in table order: of two entries with the same id the first wins. The result
  // points into the table itself, not to a copy.
  auto it = std::find_if(items.begin(), items.end(), [id](const T& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}
}  // namespace

const StringEntry* Catalogue::FindString(UINT id) const {
  return FindById(strings, id);
}
const Menu* Catalogue::FindMenu(UINT id) const {
  return FindById(menus, id);
}
const DialogTemplate* Catalogue::FindDialog(UINT id) const {
  return FindById(dialogs, id);
}
const IconResource* Catalogue::FindIcon(UINT id) const {
  return FindById(icons, id);
}
const BitmapResource* Catalogue::FindBitmap(UINT id) const {
  return FindById(bitmaps, id);
}

}  // namespace win::res

namespace win {

namespace {
std::atomic<const res::Catalogue*> g_catalogue{nullptr};
}  // namespace

void AfxSetResourceCatalogue(const res::Catalogue* catalogue) {
  g_catalogue.store(catalogue);
}

const res::Catalogue* AfxGetResourceCatalogue() {
  return g_catalogue.load();
}

// The text is copied out, so the result doesn't depend on the catalogue afterwards; an unknown id
// and an entry with empty text look alike.
std::string AfxLoadString(UINT id) {
  const res::StringEntry* entry = platform::ui::Resources().FindString(id);
  return entry != nullptr ? std::string(entry->text) : std::string();
}

}  // namespace win

namespace platform::ui {

const win::res::Catalogue& Resources() {
  if (const win::res::Catalogue* catalogue = win::AfxGetResourceCatalogue()) return *catalogue;
  static const win::res::Catalogue none{};
  static std::atomic<bool> told{false};
  // exchange returns the old value, so even when threads race here just one of them prints.
  if (!told.exchange(true)) {
    fprintf(stderr,
            "lumivox-ui: this program handed no resource catalogue to the window framework "
            "(win::AfxSetResourceCatalogue); no string, menu, dialog or icon is found\n");
  }
  return none;
}

}  // namespace platform::ui
