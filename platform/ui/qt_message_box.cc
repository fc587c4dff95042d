// The Qt backend's message boxes: a QMessageBox for each open box, whose buttons answer it.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <cstddef>
#include <mutex>
#include <string>

#include "platform/ui/qt_backend.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"

namespace platform::ui::qt {

// Brings the dialog for one box number in line with its record. A record with that number and
// result 0 counts as open: it gets a dialog if it has none yet, and an existing dialog is left as
// it is. Otherwise the dialog, if there is one, is hidden, deleted and dropped from boxes_, so
// repeated calls do no harm.
void QtBackend::BoxSync(int number) {
  BoxRecord box;
  bool open = false;
  {
    std::lock_guard lock(TheCore().mutex);
    for (BoxRecord* b : TheCore().boxes) {
      if (b->number == number && b->result == 0) {
        // Copied while the lock is held, since the rest of the method reads the box after the lock
        // is released.
        box = *b;
        open = true;
      }
    }
  }
  auto view = boxes_.find(number);
  if (!open) {
    if (view != boxes_.end()) {
      view->second->hide();
      delete view->second;
      boxes_.erase(view);
    }
    return;
  }
  if (view != boxes_.end()) return;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (box.type & win::MB_ICONMASK) {
    case win::MB_ICONHAND:
      icon = QMessageBox::Critical;
      break;
    case win::MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case win::MB_ICONEXCLAMATION:
      icon = QMessageBox::Warning;
      break;
    case win::MB_ICONASTERISK:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QWidget* parent = nullptr;
  {
    // Without an owner record or a view for it, the parent stays null and the dialog blocks the
    // whole application instead of one window.
    std::lock_guard lock(TheCore().mutex);
    if (WindowRecord* owner = FindWindowRecord(box.owner))
      parent = static_cast<QWidget*>(owner->view);
  }
  auto* dialog =
      new QMessageBox(icon, Text(box.caption), Text(box.text), QMessageBox::NoButton, parent);
  if ((box.type & (win::MB_TOPMOST | win::MB_SYSTEMMODAL)) != 0) {
    // Changing the flags hides a widget already on screen, so this comes before show().
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
  }
  dialog->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  auto buttons = BoxButtons(box.type);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    QMessageBox::StandardButton standard = QMessageBox::Ok;
    switch (buttons[i].result) {
      case win::IDOK:
        standard = QMessageBox::Ok;
        break;
      case win::IDCANCEL:
        standard = QMessageBox::Cancel;
        break;
      case win::IDYES:
        standard = QMessageBox::Yes;
        break;
      case win::IDNO:
        standard = QMessageBox::No;
        break;
      case win::IDABORT:
        standard = QMessageBox::Abort;
        break;
      case win::IDRETRY:
        standard = QMessageBox::Retry;
        break;
      case win::IDIGNORE:
        standard = QMessageBox::Ignore;
        break;
    }
    QAbstractButton* button = dialog->addButton(standard);
    // The handler keeps its own copy of the name, because the buttons list is gone by the time of
    // a click.
    std::string name = buttons[i].name;
    QObject::connect(button, &QAbstractButton::clicked,
                     [number, name] { UserAnswerBox(number, name); });
    // With MB_DEFBUTTON2 on a Yes/No box, index 1 is the default; a box with a single button falls
    // back to index 0.
    bool is_default = i == ((box.type & win::MB_DEFBUTTON2) != 0 && buttons.size() > 1 ? 1 : 0);
    if (is_default) dialog->setDefaultButton(static_cast<QPushButton*>(button));
    if (buttons[i].result == win::IDCANCEL || buttons.size() == 1) dialog->setEscapeButton(button);
  }
  boxes_[number] = dialog;
  // Returns at once; the answer arrives later through the clicked handlers.
  dialog->show();
}

// Number 0 matches every open dialog, and the last one visited is pictured. No match, or a failed
// save, gives false.
bool QtBackend::SaveBoxPicture(int number, const std::string& path) {
  QWidget* widget = nullptr;
  for (auto& [n, view] : boxes_) {
    if (n == number || number == 0) widget = view;
  }
  return widget != nullptr && widget->grab().save(Text(path), "PNG");
}

}  // namespace platform::ui::qt

namespace platform::ui {

bool SaveBoxPicture(int number, const std::string& path) {
  bool ok = false;
  RunOnUiThread([&] {
    // Null when there is no backend or it is another kind, which leaves the result false.
    auto* backend = dynamic_cast<qt::QtBackend*>(TheCore().backend.get());
    ok = backend != nullptr && backend->SaveBoxPicture(number, path);
  });
  return ok;
}

}  // namespace platform::ui
