// The Qt 6 Widgets backend, shared by its files: the application and its loop (qt_backend.cc), the
// dialogs and their controls (qt_dialog.cc), the tray icons (qt_tray_icon.cc), the menus
// (qt_menu.cc) and the message boxes (qt_message_box.cc). The framework's own loop stays the
// master: it lets Qt handle its native events while it waits, and every widget reports its user's
// actions back as tasks on the framework's queue, so that handlers never run inside a Qt signal.
#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/qt_tray_host_watch.h"
#include "platform/ui/ui_core.h"

class QApplication;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;
class QTimer;
class QWidget;

// Hidden, as it was private to one file before: no other module has any business with it.
#pragma GCC visibility push(hidden)

namespace platform::ui::qt {

inline QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QImage ToImage(const win::res::Image& image);

class QtBackend : public Backend {
 public:
  QtBackend();
  ~QtBackend() override;

  const char* Name() const override { return "qt"; }

  void Wake() override;
  void WaitForWork(std::optional<std::uint64_t> deadline_ms, std::uint32_t seen) override;

  void TopLevelCreated(WindowRecord& record) override;
  void WindowChanged(WindowRecord& record) override;
  void TopLevelDestroyed(WindowRecord& record) override;
  void Repaint(WindowRecord& record) override;

  bool TrayAvailable() override;
  // A host that comes where none was, or a new owner of either kind of tray, is a new taskbar; one
  // that only went away is none, even when the other kind remains.
  void TrayHostChanged(bool new_owner);
  void TraySync(win::HWND hwnd, win::UINT uid) override;

  void BoxSync(int number) override;

  bool MenuOpen(OpenMenu& open) override;
  void MenuClose(OpenMenu& open) override;

  win::POINT CursorPos() override;
  win::RECT WorkArea() override;
  void WaitCursor(bool on) override;

  bool SavePicture(win::HWND hwnd, const std::string& path);
  bool SaveBoxPicture(int number, const std::string& path);

 private:
  // `exported_to`: the owner of an exported menu, which hears a chosen item as its command, if the
  // item may still be chosen then (the host may keep a menu open for as long as it likes).
  static void Fill(QMenu* menu, const std::vector<MenuItemRecord>& items,
                   win::HWND exported_to = nullptr);

  // A menu closed without a command is dismissed; after a click the item's command comes first.
  static void DismissUnlessChosen(OpenMenu* which);

  void CreateControl(WindowRecord& dialog, WindowRecord& c, QWidget* parent);

  // Shows the record's state in its widget.
  void Refresh(WindowRecord& r);

  std::unique_ptr<QApplication> app_;
  QTimer* deadline_ = nullptr;
  std::unique_ptr<TrayHostWatch> tray_watch_;
  std::atomic<bool> tray_available_{false};
  std::map<std::pair<win::HWND, win::UINT>, QSystemTrayIcon*> tray_icons_;
  bool exports_menu_ = false;
  std::map<std::pair<win::HWND, win::UINT>, QMenu*> exported_menus_;
  QMenu* filling_ = nullptr;  // its host is about to show it; the next popup fills it
  std::map<int, QMessageBox*> boxes_;
};

}  // namespace platform::ui::qt

#pragma GCC visibility pop
