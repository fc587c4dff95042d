// The Qt backend's tray icons, with the menu an icon exports to a tray host that shows it itself.
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/ui/qt_backend.h"
#include "platform/ui/qt_tray_host_watch.h"
#include "platform/ui/tray_host.h"
#include "platform/ui/ui_core.h"

namespace platform::ui::qt {
namespace {

// The icon the theme names, with the resource's pictures where the theme lacks it. A theme's icon
// carries its name, which a StatusNotifierItem host is given as IconName beside the pixmaps.
QIcon IconFor(win::UINT id) {
  QIcon icon;
  const win::res::IconResource* r = Resources().FindIcon(id);
  if (r == nullptr) return icon;
  icon.addPixmap(QPixmap::fromImage(ToImage(r->large)));
  icon.addPixmap(QPixmap::fromImage(ToImage(r->small)));
  if (r->theme_name.empty()) return icon;
  return QIcon::fromTheme(Text(r->theme_name), icon);
}

}  // namespace

bool QtBackend::TrayAvailable() {
  if (OnUiThread()) {
    bool available = QSystemTrayIcon::isSystemTrayAvailable();
    // A host that this look finds first is the one the caller's icon now goes to: the watch
    // must not take it for a new one later and drop that icon.
    if (!tray_available_.exchange(available) && available) tray_watch_->RememberCurrentHost();
  }
  return tray_available_.load();
}

void QtBackend::TrayHostChanged(bool new_owner) {
  bool available = QSystemTrayIcon::isSystemTrayAvailable();
  bool was_available = tray_available_.exchange(available);
  if (available && (!was_available || new_owner)) TrayHostAppeared();
}

void QtBackend::TraySync(win::HWND hwnd, win::UINT uid) {
  auto key = std::make_pair(hwnd, uid);
  TrayRecord record;
  bool exists;
  {
    std::lock_guard lock(TheCore().mutex);
    auto it = TheCore().tray.find(key);
    exists = it != TheCore().tray.end();
    if (exists) record = it->second;
  }
  auto view = tray_icons_.find(key);
  if (!exists) {
    if (view != tray_icons_.end()) {
      view->second->hide();
      delete view->second;
      tray_icons_.erase(view);
    }
    if (auto exported = exported_menus_.find(key); exported != exported_menus_.end()) {
      if (filling_ == exported->second) filling_ = nullptr;
      delete exported->second;
      exported_menus_.erase(exported);
    }
    return;
  }
  QSystemTrayIcon* icon;
  if (view == tray_icons_.end()) {
    icon = new QSystemTrayIcon;
    if (exports_menu_) {
      // The host shows the menu the item exports and may never pass the right click on. When it
      // is about to show it, the icon's window hears a right click as from any tray, and the
      // popup that follows fills the exported menu (MenuOpen). The host reads the items as soon
      // as its call returns, so the call waits (a little at most) for the popup.
      auto* exported = new QMenu;
      QObject::connect(exported, &QMenu::aboutToShow, [this, exported, uid] {
        filling_ = exported;
        UserTrayMouse(uid, {win::WM_RBUTTONDOWN, win::WM_RBUTTONUP});
        QElapsedTimer waited;
        waited.start();
        QTimer tick;
        tick.start(50);
        RunModalLoop([&] { return filling_ == nullptr || waited.elapsed() > 2000; });
        filling_ = nullptr;
      });
      icon->setContextMenu(exported);
      exported_menus_[key] = exported;
      // Hosts build the menu from what the item exported last and show it before they ask for a
      // fresh one, and an empty menu they do not build at all: the first popup is filled at once.
      filling_ = exported;
      UserTrayMouse(uid, {win::WM_RBUTTONDOWN, win::WM_RBUTTONUP});
    }
    QObject::connect(icon, &QSystemTrayIcon::activated,
                     [uid](QSystemTrayIcon::ActivationReason reason) {
                       std::vector<win::UINT> messages;
                       switch (reason) {
                         case QSystemTrayIcon::Context:
                           messages = {win::WM_RBUTTONDOWN, win::WM_RBUTTONUP};
                           break;
                         case QSystemTrayIcon::DoubleClick:
                           messages = {win::WM_LBUTTONDBLCLK, win::WM_LBUTTONUP};
                           break;
                         case QSystemTrayIcon::Trigger:
                           messages = {win::WM_LBUTTONDOWN, win::WM_LBUTTONUP};
                           break;
                         case QSystemTrayIcon::MiddleClick:
                           messages = {win::WM_MBUTTONDOWN, win::WM_MBUTTONUP};
                           break;
                         default:
                           return;
                       }
                       UserTrayMouse(uid, messages);
                     });
    tray_icons_[key] = icon;
  } else {
    icon = view->second;
  }
  icon->setIcon(IconFor(IconId(record.icon)));
  icon->setToolTip(Text(record.tip));
  if (!icon->isVisible()) icon->show();
}

}  // namespace platform::ui::qt
