// The Qt backend's menus: a popup menu, or the menu a tray icon exports, filled with the items of
// an open menu.
#include <QAction>
#include <QMenu>
#include <QPoint>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/qt_backend.h"
#include "platform/ui/ui_core.h"

namespace platform::ui::qt {

bool QtBackend::MenuOpen(OpenMenu& open) {
  OpenMenu* which = &open;
  if (QMenu* exported = std::exchange(filling_, nullptr)) {
    // The host shows it from here on and reports a chosen item by itself (Fill); the popup has
    // done its part.
    exported->clear();
    Fill(exported, open.items, open.owner);
    open.view = exported;
    open.chosen = 0;
    return true;
  }
  auto* menu = new QMenu;
  Fill(menu, open.items);
  QObject::connect(menu, &QMenu::aboutToHide, [which] { DismissUnlessChosen(which); });
  open.view = menu;
  menu->popup(QPoint(open.at.x, open.at.y));
  return true;
}

void QtBackend::MenuClose(OpenMenu& open) {
  auto* menu = static_cast<QMenu*>(open.view);
  if (menu == nullptr) return;
  for (const auto& [key, exported] : exported_menus_) {
    if (exported != menu) continue;
    // The host keeps the exported menu; its items stay until the next popup fills it.
    open.view = nullptr;
    return;
  }
  menu->hide();
  delete menu;
  open.view = nullptr;
}

void QtBackend::Fill(QMenu* menu, const std::vector<MenuItemRecord>& items, win::HWND exported_to) {
  for (const MenuItemRecord& item : items) {
    if ((item.flags & win::MF_SEPARATOR) != 0) {
      menu->addSeparator();
    } else if ((item.flags & win::MF_POPUP) != 0) {
      Fill(menu->addMenu(Text(item.text)), item.items, exported_to);
    } else {
      QAction* action = menu->addAction(Text(item.text));
      action->setEnabled((item.flags & win::MF_GRAYED) == 0);
      win::UINT id = item.id;
      if (exported_to == nullptr) {
        QObject::connect(action, &QAction::triggered,
                         [id] { UserChooseMenu(static_cast<int>(id)); });
        continue;
      }
      QObject::connect(action, &QAction::triggered, [action, id, exported_to] {
        if (!action->isEnabled()) return;
        PostTask([id, exported_to] {
          win::CWnd* owner = win::CWnd::FromHandle(exported_to);
          if (owner == nullptr) return;
          win::CCmdUI state;
          state.m_nID = id;
          owner->UpdateCommandState(&state);
          if (!state.enabled()) return;
          Trace("menu command " + std::to_string(id) + " from the tray host");
          win::PostMessageA(exported_to, win::WM_COMMAND,
                            win::MAKEWPARAM(static_cast<win::WORD>(id), 0), 0);
        });
      });
    }
  }
}

void QtBackend::DismissUnlessChosen(OpenMenu* which) {
  PostTask([which] {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    if (std::find(core.menus.begin(), core.menus.end(), which) != core.menus.end() &&
        which->chosen == -1) {
      UserChooseMenu(0);
    }
  });
}

}  // namespace platform::ui::qt
