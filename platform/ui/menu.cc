/*
 * Loads menus from resources as private trees, lets the program query and change them by handle,
 * and runs them as popups. LoadMenuA copies a resource and registers the menu and its nested
 * popups in a set guarded by the core mutex; the handle functions look their pointer up there
 * first. TrackPopupMenu takes a snapshot of the items, publishes it in `core.menus` and runs a
 * modal loop until UserChooseMenu or the backend records a choice. CMenu wraps a handle and owns
 * it unless it is a view of a submenu.
 */
#include <algorithm>
#include <memory>
#include <set>

#include "platform/last_error.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

// A loaded menu: a copy of its resource that the program may change and must destroy.
struct LoadedMenu {
  // `popup` is set exactly for items whose resource carries MF_POPUP, and owns the nested menu.
  struct Item {
    win::UINT id = 0;
    std::string text;
    win::UINT flags = 0;
    std::unique_ptr<LoadedMenu> popup;
  };
  std::vector<Item> items;
  // The menu itself at the top level, the outermost menu for a popup. DestroyMenu compares it with
  // the handle to tell the two apart.
  LoadedMenu* root = nullptr;
};

// Holds popups as well as top-level menus. Hold the core mutex while using it.
std::set<LoadedMenu*>& LiveMenus() {
  static std::set<LoadedMenu*> menus;
  return menus;
}

// Goes down into the popups because GetSubMenu hands out their addresses as handles, and these
// must pass Live too.
void Register(LoadedMenu* menu) {
  LiveMenus().insert(menu);
  for (auto& item : menu->items) {
    if (item.popup) Register(item.popup.get());
  }
}

// Must run while the tree still exists, as it walks the items to find the popups; a popup left in
// the set would be a dangling handle that Live accepts.
void Unregister(LoadedMenu* menu) {
  LiveMenus().erase(menu);
  for (auto& item : menu->items) {
    if (item.popup) Unregister(item.popup.get());
  }
}

std::unique_ptr<LoadedMenu> Copy(std::span<const win::res::MenuItem> items, LoadedMenu* root) {
  auto menu = std::make_unique<LoadedMenu>();
  // The outermost call passes null and becomes the root; nested calls receive that pointer. It
  // stays valid when the unique_ptr is moved or released, because the menu itself does not move.
  menu->root = root != nullptr ? root : menu.get();
  for (const auto& source : items) {
    LoadedMenu::Item item;
    item.id = source.id;
    item.text = std::string(source.text);
    item.flags = source.flags;
    if ((source.flags & win::MF_POPUP) != 0) item.popup = Copy(source.items, menu->root);
    menu->items.push_back(std::move(item));
  }
  return menu;
}

// Looks the pointer up by value, so a destroyed menu's handle is refused without being read.
LoadedMenu* Live(win::HMENU handle) {
  auto* menu = reinterpret_cast<LoadedMenu*>(handle);
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  if (LiveMenus().count(menu) == 0) {
    win::SetLastError(win::ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return menu;
}

// By position it looks at this menu alone. By command id it goes depth first through the popups
// and the first match wins, passing over the entries that open a popup. The result points into
// `items` and lasts only while that vector is unchanged.
LoadedMenu::Item* FindItem(LoadedMenu* menu, win::UINT item, win::UINT flags) {
  if ((flags & win::MF_BYPOSITION) != 0) {
    return item < menu->items.size() ? &menu->items[item] : nullptr;
  }
  for (auto& i : menu->items) {
    if (i.id == item && (i.flags & win::MF_POPUP) == 0) return &i;
    if (i.popup) {
      if (auto* found = FindItem(i.popup.get(), item, flags)) return found;
    }
  }
  return nullptr;
}

// The items as the popup shows them, each asked for its state through the owner's command-enable
// handlers.
std::vector<MenuItemRecord> ItemsToShow(const LoadedMenu& menu, win::CWnd* owner) {
  std::vector<MenuItemRecord> shown;
  win::UINT index = 0;
  for (const auto& item : menu.items) {
    MenuItemRecord record;
    record.id = item.id;
    record.text = item.text;
    record.flags = item.flags;
    if (item.popup) {
      record.items = ItemsToShow(*item.popup, owner);
    } else if ((item.flags & win::MF_SEPARATOR) == 0 && owner != nullptr) {
      win::CCmdUI state;
      state.m_nID = item.id;
      // Counts separators and popups too, and starts again at 0 in each nested popup.
      state.m_nIndex = index;
      // Starts from the stored flags, so an item keeps its loaded state unless a handler changes
      // it.
      state.Enable((item.flags & (win::MF_GRAYED | win::MF_DISABLED)) == 0 ? win::TRUE : win::FALSE);
      owner->UpdateCommandState(&state);
      // Writes the answer into the snapshot only; the loaded menu keeps its flags. A disabled item
      // always comes out as MF_GRAYED, the one bit UserChooseMenu tests.
      record.flags &= ~(win::MF_GRAYED | win::MF_DISABLED | win::MF_CHECKED);
      if (!state.enabled()) record.flags |= win::MF_GRAYED;
      if (state.checked()) record.flags |= win::MF_CHECKED;
    }
    shown.push_back(std::move(record));
    ++index;
  }
  return shown;
}

const MenuItemRecord* FindShown(const std::vector<MenuItemRecord>& items, int command) {
  for (const auto& item : items) {
    if (!item.items.empty()) {
      if (const auto* found = FindShown(item.items, command)) return found;
    } else if ((item.flags & win::MF_SEPARATOR) == 0 && static_cast<int>(item.id) == command) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

// Plays the user's choice in the menu opened last: a command id picks that item, 0 dismisses the
// menu. An empty string means accepted, any other text says why not, and a refusal leaves the menu
// open.
std::string UserChooseMenu(int command) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  if (core.menus.empty()) return "no menu is open";
  OpenMenu* menu = core.menus.back();
  if (command == 0) {
    menu->chosen = 0;
    // The empty task only wakes the modal loop, so that it tests `chosen` again.
    PostTask([] {});
    return "";
  }
  const MenuItemRecord* item = FindShown(menu->items, command);
  if (item == nullptr) return "the menu has no item " + std::to_string(command);
  if ((item->flags & win::MF_GRAYED) != 0) return "item " + std::to_string(command) + " is grayed";
  menu->chosen = command;
  PostTask([] {});
  return "";
}

}  // namespace platform::ui

namespace win {

using platform::ui::Core;
using platform::ui::LoadedMenu;
using platform::ui::TheCore;

HMENU LoadMenuA(HINSTANCE, LPCSTR name) {
  // Only numeric ids made with MAKEINTRESOURCE can be found; a name given as text is refused
  // before it is read as a number.
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (platform::ui::InjectedFailure("LoadMenuA")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const res::Menu* resource =
      platform::ui::Resources().FindMenu(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
  if (resource == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Ownership passes to the handle here; DestroyMenu is what deletes the tree.
  LoadedMenu* menu = platform::ui::Copy(resource->items, nullptr).release();
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  platform::ui::Register(menu);
  return reinterpret_cast<HMENU>(menu);
}

// The popup still belongs to its parent and its handle dies with it. An item that opens no popup
// gives null without setting an error.
HMENU GetSubMenu(HMENU handle, int position) {
  LoadedMenu* menu = platform::ui::Live(handle);
  if (menu == nullptr || position < 0 || position >= static_cast<int>(menu->items.size())) return nullptr;
  return reinterpret_cast<HMENU>(menu->items[static_cast<std::size_t>(position)].popup.get());
}

int GetMenuItemCount(HMENU handle) {
  LoadedMenu* menu = platform::ui::Live(handle);
  return menu == nullptr ? -1 : static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU handle, int position) {
  LoadedMenu* menu = platform::ui::Live(handle);
  if (menu == nullptr || position < 0 || position >= static_cast<int>(menu->items.size())) return 0xFFFFFFFF;
  const auto& item = menu->items[static_cast<std::size_t>(position)];
  // An item that opens a popup gives the same value as a bad position, so this result alone cannot
  // tell them apart.
  return item.popup ? 0xFFFFFFFF : item.id;
}

UINT GetMenuState(HMENU handle, UINT item, UINT flags) {
  LoadedMenu* menu = platform::ui::Live(handle);
  if (menu == nullptr) return 0xFFFFFFFF;
  auto* found = platform::ui::FindItem(menu, item, flags);
  return found == nullptr ? 0xFFFFFFFF : found->flags & ~MF_POPUP;
}

UINT EnableMenuItem(HMENU handle, UINT item, UINT flags) {
  LoadedMenu* menu = platform::ui::Live(handle);
  if (menu == nullptr) return 0xFFFFFFFF;
  auto* found = platform::ui::FindItem(menu, item, flags);
  if (found == nullptr) return 0xFFFFFFFF;
  UINT previous = found->flags & (MF_GRAYED | MF_DISABLED);
  // Replaces just the two state bits; the mask also drops MF_BYPOSITION, which travels in the same
  // argument. Passing 0 for a grayed item enables it and returns MF_GRAYED.
  found->flags = (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

BOOL DestroyMenu(HMENU handle) {
  LoadedMenu* menu = platform::ui::Live(handle);
  if (menu == nullptr) return FALSE;
  if (menu->root != menu) {
    // A popup belongs to the menu it was loaded with and goes with it.
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    // Taken out of the set before the delete, so that no handle into the tree passes Live once its
    // memory is gone.
    platform::ui::Unregister(menu);
  }
  delete menu;
  return TRUE;
}

// Returns only after the menu has closed. With TPM_RETURNCMD the result is the chosen id, or 0 if
// dismissed; otherwise it is TRUE and the choice arrives as a posted WM_COMMAND.
BOOL TrackPopupMenu(HMENU handle, UINT flags, int x, int y, int, HWND owner, LPCRECT) {
  LoadedMenu* menu = platform::ui::Live(handle);
  if (menu == nullptr) return FALSE;
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!platform::ui::OnUiThread()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (platform::ui::InjectedFailure("TrackPopupMenu")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  Core& core = TheCore();
  platform::ui::OpenMenu open;
  open.owner = owner;
  open.at = {x, y};
  // The owner's handlers are asked once, before the menu opens and without the core mutex held
  // here; later changes to the loaded menu do not show in the open one.
  open.items = platform::ui::ItemsToShow(*menu, CWnd::FromHandle(owner));
  if (!core.backend->MenuOpen(open)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  {
    std::lock_guard lock(core.mutex);
    core.menus.push_back(&open);
  }
  std::string trace = "menu open at " + std::to_string(x) + "," + std::to_string(y) + ":";
  for (const auto& item : open.items) {
    if ((item.flags & MF_SEPARATOR) != 0) {
      trace += " |";
    } else {
      trace += " " + std::to_string(item.id) + ((item.flags & MF_GRAYED) != 0 ? "(grayed)" : "");
    }
  }
  platform::ui::Trace(trace);
  platform::ui::NotifyChanged();
  // `chosen` stays -1 until a decision: 0 for dismissed, or a command id. It is read under the
  // lock because the choice is also written under it.
  platform::ui::RunModalLoop([&] {
    std::lock_guard lock(core.mutex);
    return open.chosen != -1;
  });
  int chosen;
  {
    std::lock_guard lock(core.mutex);
    // `open` lives on this stack, so its pointer has to leave the shared list before the function
    // returns.
    std::erase(core.menus, &open);
    // Counts a loop that ended without a decision as a dismissal: -1 becomes 0.
    chosen = std::max(open.chosen, 0);
  }
  core.backend->MenuClose(open);
  platform::ui::Trace("menu closed with " + std::to_string(chosen));
  platform::ui::NotifyChanged();
  if ((flags & TPM_RETURNCMD) != 0) return chosen;
  // The id goes in the low word and 0 in the high word, which marks a command that came from a
  // menu. A dismissal posts nothing.
  if (chosen > 0) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return TRUE;
}

CMenu::~CMenu() {
  if (owns_) DestroyMenu();
}

BOOL CMenu::LoadMenu(UINT id) {
  // Releases the menu held so far, which would leak once the handle is overwritten.
  DestroyMenu();
  m_hMenu = LoadMenuA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id));
  owns_ = true;
  return m_hMenu != nullptr ? TRUE : FALSE;
}

BOOL CMenu::DestroyMenu() {
  // The views hold handles into the tree about to be freed, so they go first. Pointers obtained
  // from GetSubMenu are invalid from here on.
  views_.clear();
  if (m_hMenu == nullptr) return FALSE;
  BOOL ok = win::DestroyMenu(m_hMenu);
  m_hMenu = nullptr;
  return ok;
}

// Each call makes a new view, kept until DestroyMenu; the caller must not delete it. With `owns_`
// false, the view's destructor leaves the popup to the menu it belongs to.
CMenu* CMenu::GetSubMenu(int position) {
  HMENU sub = win::GetSubMenu(m_hMenu, position);
  if (sub == nullptr) return nullptr;
  auto view = std::make_unique<CMenu>();
  view->m_hMenu = sub;
  view->owns_ = false;
  views_.push_back(std::move(view));
  return views_.back().get();
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
  return win::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner != nullptr ? owner->m_hWnd : nullptr, rect);
}

}  // namespace win
