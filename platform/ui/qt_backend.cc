// The Qt 6 Widgets backend. The framework's own loop stays the master: it lets Qt handle its native
// events while it waits, and every widget reports its user's actions back as tasks on the framework's
// queue, so that handlers never run inside a Qt signal.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>


#include "platform/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_tray_host_watch.h"
#include "platform/ui/tray_host.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"

namespace platform::ui {
namespace {

using win::res::ControlClass;

// Frame measures in pixels that Refresh takes off a dialog's record rectangle. A record 206 wide
// and 128 high gives a client area of 200 by 100, placed 3 to the right of and 25 below the
// record's corner.
constexpr int kBorder = 3;
constexpr int kCaption = 22;

QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Copies pixel by pixel because the two formats order their channels differently: a COLORREF keeps
// red in its low byte, so 0x0000FF has to become opaque red, 0xFFFF0000, in ARGB32. Masked pixels
// get alpha 0 whatever their colour.
QImage ToImage(const win::res::Image& image) {
  QImage out(image.width, image.height, QImage::Format_ARGB32);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      win::COLORREF c = image.Color(x, y);
      out.setPixel(x, y, image.Transparent(x, y) ? qRgba(0, 0, 0, 0)
                                                 : qRgb(win::GetRValue(c), win::GetGValue(c), win::GetBValue(c)));
    }
  }
  return out;
}

// Puts both sizes into one icon, so that Qt can pick the one that fits the place it draws in. An
// unknown id gives an empty icon, not an error.
QIcon IconFor(win::UINT id) {
  QIcon icon;
  if (const win::res::IconResource* r = Resources().FindIcon(id)) {
    icon.addPixmap(QPixmap::fromImage(ToImage(r->large)));
    icon.addPixmap(QPixmap::fromImage(ToImage(r->small)));
  }
  return icon;
}

// The low five bits of the style hold the kind of static control. An icon control whose icon is
// missing gets an empty pixmap; it does not go on to look for a bitmap of the same id.
QPixmap PictureFor(const WindowRecord& record) {
  if ((record.style & 0x1F) == win::SS_ICON) {
    if (const auto* r = Resources().FindIcon(record.image_id)) return QPixmap::fromImage(ToImage(r->large));
  } else if (const auto* r = Resources().FindBitmap(record.image_id)) {
    return QPixmap::fromImage(ToImage(r->image));
  }
  return {};
}

// Paints through a QPainter what an owner-painted control draws with its device context.
class PainterContext : public DeviceContext {
 public:
  explicit PainterContext(QPainter* painter) : painter_(painter) {}
  bool Pie(int l, int t, int r, int b, int x1, int y1, int x2, int y2, win::COLORREF brush, bool null_brush) override {
    QRectF rect(l, t, r - l, b - t);
    QPointF centre = rect.center();
    // The y difference is negated because screen coordinates grow downwards while angles are
    // counted counter-clockwise. In a rectangle from 0 to 100, the point (50, 0) lies at 90
    // degrees and (100, 50) at 0.
    auto angle = [&](int x, int y) { return atan2(-(y - centre.y()), x - centre.x()) * 180.0 / M_PI; };
    double start = angle(x1, y1);
    double span = angle(x2, y2) - start;  // counter-clockwise, as GDI draws it
    while (span <= 0) span += 360.0;
    painter_->setPen(QPen(Qt::black));
    painter_->setBrush(null_brush ? QBrush(Qt::NoBrush)
                                  : QBrush(QColor(win::GetRValue(brush), win::GetGValue(brush), win::GetBValue(brush))));
    // Qt takes angles in sixteenths of a degree. A pie from 90 to 0 degrees has a span of -90,
    // which the loop above lifts to 270, so drawPie gets 1440 and 4320. Two equal end points give
    // a span of 0 and thus the full 360.
    painter_->drawPie(rect, static_cast<int>(lround(start * 16)), static_cast<int>(lround(span * 16)));
    return true;
  }
  bool FillRect(const win::RECT& rect, win::COLORREF color) override {
    // The right and bottom edges of a RECT lie outside it, so the plain differences are the width
    // and the height.
    painter_->fillRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
                       QColor(win::GetRValue(color), win::GetGValue(color), win::GetBValue(color)));
    return true;
  }

 private:
  QPainter* painter_;
};

// A static control: text, picture, or painted by the object that subclassed it.
class StaticWidget : public QLabel {
 public:
  StaticWidget(win::HWND hwnd, QWidget* parent) : QLabel(parent), hwnd_(hwnd) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    bool owner_painted;
    {
      std::lock_guard lock(TheCore().mutex);
      WindowRecord* r = FindWindowRecord(hwnd_);
      // The lock covers the lookup alone and is released before anything is painted. A record that
      // is already gone counts as not owner-painted, so the label then draws itself.
      owner_painted = r != nullptr && r->object != nullptr;
    }
    if (!owner_painted) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PainterContext context(&painter);
    PaintWithDevice(hwnd_, &context);
  }

 private:
  win::HWND hwnd_;
};

// The arrow keys in an up-down control's buddy step the control, as UDS_ARROWKEYS asks.
class ArrowKeys : public QObject {
 public:
  ArrowKeys(win::HWND dialog, int updown_id, win::HWND updown, QObject* parent)
      : QObject(parent), dialog_(dialog), updown_id_(updown_id), updown_(updown) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) return QObject::eventFilter(watched, event);
    int delta = key == Qt::Key_Up ? 1 : -1;
    win::HWND dialog = dialog_, updown = updown_;
    int id = updown_id_;
    // The position is read when the task runs, not when the key goes down, so a second quick press
    // starts from whatever position the first one left. An up-down control destroyed in between
    // makes the task do nothing.
    PostTask([dialog, id, updown, delta] {
      int pos;
      {
        std::lock_guard lock(TheCore().mutex);
        WindowRecord* r = FindWindowRecord(updown);
        if (r == nullptr) return;
        pos = r->pos + delta;
      }
      UserSetControl(dialog, id, std::to_string(pos));
    });
    // Swallows the key, so that the buddy does not also treat it as a cursor movement. Other keys
    // and events take the normal path.
    return true;
  }

 private:
  win::HWND dialog_;
  int updown_id_;
  win::HWND updown_;
};

// Hands closing, Escape and Enter to the framework as tasks, because QDialog's own handling would
// hide the dialog or press a default button without asking the dialog's handlers. The tasks
// capture the window handle and not the widget, which may be deleted before they run.
class DialogWidget : public QDialog {
 public:
  explicit DialogWidget(win::HWND hwnd) : hwnd_(hwnd) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the dialog's own handlers decide
    win::HWND hwnd = hwnd_;
    PostTask([hwnd] { UserCloseBox(hwnd); });
  }
  void keyPressEvent(QKeyEvent* event) override {
    win::HWND hwnd = hwnd_;
    if (event->key() == Qt::Key_Escape) {
      PostTask([hwnd] { UserKey(hwnd, "esc"); });
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      PostTask([hwnd] { UserKey(hwnd, "enter"); });
    } else {
      QDialog::keyPressEvent(event);
    }
  }

 private:
  win::HWND hwnd_;
};

// Has to run before the QApplication is made, since Qt ends the process when its platform plugin
// cannot start. A platform other than xcb is accepted unprobed, and so is a Wayland display
// without an X one; otherwise DISPLAY must be set. `error` is written only when the result is
// false.
bool DisplayReachable(std::string* error) {
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && platform[0] != '\0' && strncmp(platform, "xcb", 3) != 0) return true;
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const char* display = getenv("DISPLAY");
  if ((display == nullptr || display[0] == '\0') && wayland != nullptr && wayland[0] != '\0') return true;
  if (display == nullptr || display[0] == '\0') {
    *error = "no display (DISPLAY is not set); set LUMIVOX_UI=headless to run without one";
    return false;
  }
  // Only a display without a host name is probed; one such as "host:0" passes without a test. For
  // ":1.0" the part between colon and dot is "1", which gives the socket X1; for ":0" there is no
  // dot and the whole rest is used, which gives X0.
  if (display[0] == ':') {
    // A local X server listens on its socket; without it Qt would abort instead of failing.
    std::string path = "/tmp/.X11-unix/X" + std::string(display + 1).substr(0, std::string(display + 1).find('.'));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed structure then supplies the
    // terminator.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
      *error = std::string("cannot reach the display ") + display + "; set LUMIVOX_UI=headless to run without one";
      return false;
    }
  }
  return true;
}

// Keeps Qt widgets in step with the core's records. A sync method looks its record up under the
// core mutex, then makes, changes or deletes the widget. Dialogs and controls are reached through
// the record's `view`, tray icons, exported menus and boxes through the maps at the end of the
// class. Actions of the user travel the other way, through the User... functions, which change the
// records and not the widgets.
class QtBackend : public Backend {
 public:
  QtBackend() {
    // QApplication keeps a reference to argc and the pointer to argv for as long as it lives, so
    // both must outlast this constructor.
    static int argc = 1;
    static char name[] = "lumivox";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // The application may go on with no window open, for example with a tray icon alone; the
    // framework's loop decides when it ends.
    app_->setQuitOnLastWindowClosed(false);
    // Nothing is connected to this timer. Its expiry is merely an event, which is enough to make
    // the blocking processEvents call in WaitForWork return.
    deadline_ = new QTimer;
    deadline_->setSingleShot(true);
    // Qt settles once, with its first look at the desktop, whether its tray icons are items on the
    // bus; so does the export of the popup menu.
    exports_menu_ = StatusNotifierHostRegistered();
    // Other threads ask whether the notification area takes icons; the answer is kept fresh here,
    // on the thread that may ask the desktop. A tray host that appears, or replaces the one before,
    // is announced to the windows as a new taskbar. The first look follows the start of the watch,
    // so that a host that comes meanwhile is either found by it or told of later.
    tray_watch_ = std::make_unique<TrayHostWatch>([this](bool new_owner) { TrayHostChanged(new_owner); });
    tray_available_ = QSystemTrayIcon::isSystemTrayAvailable();
    // A shutdown or log-out of the desktop session reaches the main window as the end of the
    // session: the query first, whose refusal cancels it, then its end and the end of the loop.
    QObject::connect(app_.get(), &QGuiApplication::commitDataRequest, [](QSessionManager& manager) {
      win::CWnd* main = win::AfxGetMainWnd();
      win::HWND hwnd = main != nullptr ? main->m_hWnd : nullptr;
      if (hwnd == nullptr || !win::IsWindow(hwnd)) return;
      Trace("end of session: the desktop session ends");
      // Sent and not posted, because the answer is needed while this signal is still being
      // handled: only then can the session manager be told to cancel.
      if (win::SendMessageA(hwnd, win::WM_QUERYENDSESSION, 0, 0) == win::FALSE) {
        manager.cancel();
        return;
      }
      // The end itself is left to a task, so that the window's handler and the quit run from the
      // framework's queue after Qt's signal has returned.
      PostTask([hwnd] {
        win::SendMessageA(hwnd, win::WM_ENDSESSION, win::TRUE, 0);
        win::PostQuitMessage(0);
      });
    });
  }
  ~QtBackend() override {
    // Goes first because its callback uses `tray_available_`, which is declared after the watch
    // and would otherwise be destroyed before it. The timer has no parent and must be deleted
    // while the QApplication still exists; that one goes with the members, after this body.
    tray_watch_.reset();
    delete deadline_;
  }

  const char* Name() const override { return "qt"; }

  void Wake() override {
    // wakeUp is one of Qt's thread-safe calls, so a thread that has just queued work can use it to
    // end the wait in WaitForWork.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app_->thread())) dispatcher->wakeUp();
  }

  void WaitForWork(std::optional<std::uint64_t> deadline_ms, std::uint32_t seen) override {
    // `seen` is the queue word as the caller last knew it. A different value means that work has
    // come since then, and sleeping now would leave it lying until some other event arrives.
    if (TheCore().queue_word.load() != seen) return;
    if (deadline_ms) {
      std::uint64_t now = ClockNowMs();
      if (now >= *deadline_ms) return;
      std::optional<std::int64_t> ns = RealTimeoutNs(*deadline_ms - now);
      // The added millisecond rounds up, so that the timer does not fire just before the deadline
      // and make the loop spin: 1500000 ns become 2 ms. QTimer takes an int, so longer times are
      // capped at INT32_MAX, which also stands in when there is no real timeout. An early wake-up
      // is harmless, as the caller has to look at the clock again anyway.
      deadline_->start(ns ? static_cast<int>(std::min<std::int64_t>(*ns / 1000000 + 1, INT32_MAX)) : INT32_MAX);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Another event may have ended the wait first; a timer left running would cut a later wait
    // short.
    deadline_->stop();
  }

  void TopLevelCreated(WindowRecord& record) override {
    // Other kinds of window get no widget here. Refresh, Repaint and TopLevelDestroyed all return
    // early for a null `view`.
    if (record.kind != WindowKind::kDialog) return;
    const win::res::DialogTemplate* tmpl = Resources().FindDialog(record.template_id);
    auto* dialog = new DialogWidget(record.hwnd);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // CustomizeWindowHint switches Qt's default title-bar buttons off, so the close button appears
    // only for a dialog with WS_SYSMENU.
    if ((record.style & win::WS_SYSMENU) != 0) flags |= Qt::WindowCloseButtonHint;
    dialog->setWindowFlags(flags);
    dialog->setWindowModality(Qt::ApplicationModal);
    if (tmpl != nullptr) {
      QFont font(Text(std::string(tmpl->font_name)));
      font.setStyleHint(tmpl->font_name == "Courier New" ? QFont::TypeWriter : QFont::SansSerif);
      // Sized to the dialog-unit grid (6 × 13 pixels per 4 × 8 units), which the desktop's stand-in
      // fonts would overflow at their nominal point size.
      font.setPixelSize(tmpl->font_points + 2);
      dialog->setFont(font);
    }
    record.view = dialog;
    // The pointers are gathered under the lock and the controls built after its release, as
    // CreateControl ends in Refresh, which takes the mutex itself. A child without a record leaves
    // a null entry, which both loops skip.
    std::vector<WindowRecord*> children;
    {
      std::lock_guard lock(TheCore().mutex);
      for (win::HWND child : record.children) children.push_back(FindWindowRecord(child));
    }
    for (WindowRecord* child : children) {
      if (child != nullptr) CreateControl(record, *child, dialog);
    }
    // Needs a pass of its own: a buddy may stand anywhere among the children, and its widget must
    // exist before a filter can be installed on it. The filter's parent is the buddy's widget, so
    // Qt deletes it together with that.
    for (WindowRecord* child : children) {
      if (child == nullptr || child->control_class != ControlClass::kUpDown || (child->style & win::UDS_ARROWKEYS) == 0) continue;
      std::lock_guard lock(TheCore().mutex);
      WindowRecord* buddy = FindWindowRecord(child->buddy);
      if (buddy != nullptr && buddy->view != nullptr) {
        auto* widget = static_cast<QWidget*>(buddy->view);
        widget->installEventFilter(new ArrowKeys(record.hwnd, child->id, child->hwnd, widget));
      }
    }
    // Comes last, so that the dialog first appears with all its controls in place.
    Refresh(record);
  }

  void WindowChanged(WindowRecord& record) override { Refresh(record); }

  void TopLevelDestroyed(WindowRecord& record) override {
    if (record.kind != WindowKind::kDialog || record.view == nullptr) return;
    {
      std::lock_guard lock(TheCore().mutex);
      // Deleting the dialog's widget deletes its child widgets too. The child records must forget
      // them beforehand, or a later Refresh or Repaint would reach into freed memory.
      for (win::HWND child : record.children) {
        if (WindowRecord* c = FindWindowRecord(child)) c->view = nullptr;
      }
    }
    delete static_cast<QWidget*>(record.view);
    record.view = nullptr;
  }

  void Repaint(WindowRecord& record) override {
    // update() only asks for a paint event; the drawing happens later, in Qt's event handling, and
    // several requests may be merged into one.
    if (record.view != nullptr) static_cast<QWidget*>(record.view)->update();
  }

  bool TrayAvailable() override {
    // Only the user-interface thread asks the desktop; other threads get the last answer stored,
    // which may be slightly old.
    if (OnUiThread()) {
      bool available = QSystemTrayIcon::isSystemTrayAvailable();
      // A host that this look finds first is the one the caller's icon now goes to: the watch
      // must not take it for a new one later and drop that icon.
      if (!tray_available_.exchange(available) && available) tray_watch_->RememberCurrentHost();
    }
    return tray_available_.load();
  }

  // A host that comes where none was, or a new owner of either kind of tray, is a new taskbar; one
  // that only went away is none, even when the other kind remains.
  void TrayHostChanged(bool new_owner) {
    bool available = QSystemTrayIcon::isSystemTrayAvailable();
    bool was_available = tray_available_.exchange(available);
    // From unavailable to available is announced in either case, from available to available only
    // with a new owner. When no tray is left, the stored answer turns false and nothing is
    // announced, so that the next host counts as new.
    if (available && (!was_available || new_owner)) TrayHostAppeared();
  }

  // Brings one icon in line with its record, whatever happened before: no record removes the icon,
  // a record without an icon creates it, and both together update it. Repeated calls do no harm.
  // The record is copied under the lock, so the Qt calls below run without it.
  void TraySync(win::HWND hwnd, win::UINT uid) override {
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
        // The icon goes before its exported menu, because setContextMenu does not take the menu
        // over and the icon would be left pointing at a deleted one.
        view->second->hide();
        delete view->second;
        tray_icons_.erase(view);
      }
      if (auto exported = exported_menus_.find(key); exported != exported_menus_.end()) {
        // Without this the next popup would be written into the menu deleted on the next line.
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
          // Gives the loop an event every 50 ms. The condition below is looked at only when the
          // loop wakes, so in a quiet application the limit of 2000 ms could otherwise pass
          // unnoticed.
          QTimer tick;
          tick.start(50);
          RunModalLoop([&] { return filling_ == nullptr || waited.elapsed() > 2000; });
          // If the window opened no popup in time, the offer is withdrawn, so that a later popup
          // appears at its own place and does not end up in this menu.
          filling_ = nullptr;
        });
        icon->setContextMenu(exported);
        exported_menus_[key] = exported;
        // Hosts build the menu from what the item exported last and show it before they ask for a
        // fresh one, and an empty menu they do not build at all: the first popup is filled at once.
        filling_ = exported;
        UserTrayMouse(uid, {win::WM_RBUTTONDOWN, win::WM_RBUTTONUP});
      }
      QObject::connect(icon, &QSystemTrayIcon::activated, [uid](QSystemTrayIcon::ActivationReason reason) {
        std::vector<win::UINT> messages;
        // Qt reports a whole click at once. It is split into the press and release messages that a
        // window behind a tray icon listens for, and reasons not listed send nothing.
        switch (reason) {
          case QSystemTrayIcon::Context: messages = {win::WM_RBUTTONDOWN, win::WM_RBUTTONUP}; break;
          case QSystemTrayIcon::DoubleClick: messages = {win::WM_LBUTTONDBLCLK, win::WM_LBUTTONUP}; break;
          case QSystemTrayIcon::Trigger: messages = {win::WM_LBUTTONDOWN, win::WM_LBUTTONUP}; break;
          case QSystemTrayIcon::MiddleClick: messages = {win::WM_MBUTTONDOWN, win::WM_MBUTTONUP}; break;
          default: return;
        }
        UserTrayMouse(uid, messages);
      });
      tray_icons_[key] = icon;
    } else {
      icon = view->second;
    }
    // Runs for new and old icons alike, which is how a changed picture or tip reaches the screen.
    // A new icon gets its picture before show(), since Qt has nothing to display without one.
    icon->setIcon(IconFor(IconId(record.icon)));
    icon->setToolTip(Text(record.tip));
    if (!icon->isVisible()) icon->show();
  }

  void BoxSync(int number) override {
    BoxRecord box;
    bool open = false;
    {
      std::lock_guard lock(TheCore().mutex);
      for (BoxRecord* b : TheCore().boxes) {
        // A box with a result counts as closed, even while MessageBoxA has not yet taken it off
        // the list. The record is copied because it lives on the stack of the thread that opened
        // it and may vanish once the lock is released.
        if (b->number == number && b->result == 0) {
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
    // The box is on the screen already, and the rest of this method only builds it.
    if (view != boxes_.end()) return;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (box.type & win::MB_ICONMASK) {
      case win::MB_ICONHAND: icon = QMessageBox::Critical; break;
      case win::MB_ICONQUESTION: icon = QMessageBox::Question; break;
      case win::MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
      case win::MB_ICONASTERISK: icon = QMessageBox::Information; break;
      default: break;
    }
    QWidget* parent = nullptr;
    {
      std::lock_guard lock(TheCore().mutex);
      // An owner without a record or without a widget leaves the parent null, and the box then
      // blocks the whole application instead of one window.
      if (WindowRecord* owner = FindWindowRecord(box.owner)) parent = static_cast<QWidget*>(owner->view);
    }
    auto* dialog = new QMessageBox(icon, Text(box.caption), Text(box.text), QMessageBox::NoButton, parent);
    if ((box.type & (win::MB_TOPMOST | win::MB_SYSTEMMODAL)) != 0) {
      // Must come before show(), because changing the flags of a visible widget hides it.
      dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    }
    dialog->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    auto buttons = BoxButtons(box.type);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      QMessageBox::StandardButton standard = QMessageBox::Ok;
      switch (buttons[i].result) {
        case win::IDOK: standard = QMessageBox::Ok; break;
        case win::IDCANCEL: standard = QMessageBox::Cancel; break;
        case win::IDYES: standard = QMessageBox::Yes; break;
        case win::IDNO: standard = QMessageBox::No; break;
        case win::IDABORT: standard = QMessageBox::Abort; break;
        case win::IDRETRY: standard = QMessageBox::Retry; break;
        case win::IDIGNORE: standard = QMessageBox::Ignore; break;
      }
      QAbstractButton* button = dialog->addButton(standard);
      std::string name = buttons[i].name;
      // The click only reports the answer. The widget stays in `boxes_` until MessageBoxA has its
      // result and calls BoxSync again, which deletes it.
      QObject::connect(button, &QAbstractButton::clicked, [number, name] { UserAnswerBox(number, name); });
      // MB_YESNO with MB_DEFBUTTON2 makes index 1, "no", the default; MB_OK with the same flag has
      // a single button and stays at index 0.
      bool is_default = i == ((box.type & win::MB_DEFBUTTON2) != 0 && buttons.size() > 1 ? 1 : 0);
      if (is_default) dialog->setDefaultButton(static_cast<QPushButton*>(button));
      // Escape stands for Cancel where there is one, or for the only button of an "ok" box. For
      // other sets no escape button is named here.
      if (buttons[i].result == win::IDCANCEL || buttons.size() == 1) dialog->setEscapeButton(button);
    }
    boxes_[number] = dialog;
    dialog->show();
  }

  bool MenuOpen(OpenMenu& open) override {
    OpenMenu* which = &open;
    // Taking the pointer and clearing it in one step lets each offer serve a single popup. The
    // null also ends the loop that holds up the host's call in TraySync.
    if (QMenu* exported = std::exchange(filling_, nullptr)) {
      // The host shows it from here on and reports a chosen item by itself (Fill); the popup has
      // done its part.
      exported->clear();
      Fill(exported, open.items, open.owner);
      open.view = exported;
      // Ends the popup at once without a command. An item chosen in the host later arrives by the
      // other route, as a WM_COMMAND posted from Fill.
      open.chosen = 0;
      return true;
    }
    auto* menu = new QMenu;
    Fill(menu, open.items);
    QObject::connect(menu, &QMenu::aboutToHide, [which] { DismissUnlessChosen(which); });
    open.view = menu;
    // popup() returns immediately, unlike exec(), so the framework's own loop goes on running
    // while the menu is open.
    menu->popup(QPoint(open.at.x, open.at.y));
    return true;
  }

  void MenuClose(OpenMenu& open) override {
    auto* menu = static_cast<QMenu*>(open.view);
    if (menu == nullptr) return;
    // An exported menu belongs to `exported_menus_` and must survive the popup; only a menu that
    // MenuOpen made for itself is deleted below.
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

  win::POINT CursorPos() override {
    QPoint at = QCursor::pos();
    return {at.x(), at.y()};
  }

  win::RECT WorkArea() override {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return Backend::WorkArea();
    QRect area = screen->availableGeometry();
    // Computed from position and size because QRect::right() and bottom() name the last pixel
    // inside. A screen 1920 wide gives 1919 there, while a RECT needs 1920.
    return {area.x(), area.y(), area.x() + area.width(), area.y() + area.height()};
  }

  // Qt stacks override cursors. Switching on twice leaves two of them, so switching off pops until
  // none is left and a single call is enough.
  void WaitCursor(bool on) override {
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    }
  }

  bool SavePicture(win::HWND hwnd, const std::string& path) {
    QWidget* widget = nullptr;
    {
      std::lock_guard lock(TheCore().mutex);
      if (WindowRecord* r = FindWindowRecord(hwnd)) widget = static_cast<QWidget*>(r->view);
    }
    if (widget == nullptr) return false;
    // grab() renders the widget itself and not the screen, so windows lying over it do not show in
    // the picture.
    return widget->grab().save(Text(path), "PNG");
  }

  bool SaveBoxPicture(int number, const std::string& path) {
    QWidget* widget = nullptr;
    for (auto& [n, view] : boxes_) {
      // Number 0 matches each box, so the last in the map's order wins. Numbers rise with each box
      // opened, which makes that the newest one on the screen.
      if (n == number || number == 0) widget = view;
    }
    return widget != nullptr && widget->grab().save(Text(path), "PNG");
  }

 private:
  // `exported_to`: the owner of an exported menu, which hears a chosen item as its command, if the
  // item may still be chosen then (the host may keep a menu open for as long as it likes).
  static void Fill(QMenu* menu, const std::vector<MenuItemRecord>& items, win::HWND exported_to = nullptr) {
    for (const MenuItemRecord& item : items) {
      if ((item.flags & win::MF_SEPARATOR) != 0) {
        menu->addSeparator();
      } else if ((item.flags & win::MF_POPUP) != 0) {
        // A submenu is filled by the same rules, and its items inherit the owner, so a command
        // deep in an exported menu takes the same way as one at the top.
        Fill(menu->addMenu(Text(item.text)), item.items, exported_to);
      } else {
        QAction* action = menu->addAction(Text(item.text));
        action->setEnabled((item.flags & win::MF_GRAYED) == 0);
        win::UINT id = item.id;
        if (exported_to == nullptr) {
          // The application's own popup is still waiting for its result, so the id is reported
          // straight to it.
          QObject::connect(action, &QAction::triggered, [id] { UserChooseMenu(static_cast<int>(id)); });
          continue;
        }
        QObject::connect(action, &QAction::triggered, [action, id, exported_to] {
          if (!action->isEnabled()) return;
          // No popup waits for an exported menu any more, so the choice becomes a command for the
          // owner. By the time the task runs the window may be gone or the command disabled; the
          // first is caught by the handle lookup, the second by asking the owner for the command's
          // state afresh.
          PostTask([id, exported_to] {
            win::CWnd* owner = win::CWnd::FromHandle(exported_to);
            if (owner == nullptr) return;
            win::CCmdUI state;
            state.m_nID = id;
            owner->UpdateCommandState(&state);
            if (!state.enabled()) return;
            Trace("menu command " + std::to_string(id) + " from the tray host");
            // The high word 0 marks the command as coming from a menu, not from a control.
            win::PostMessageA(exported_to, win::WM_COMMAND, win::MAKEWPARAM(static_cast<win::WORD>(id), 0), 0);
          });
        });
      }
    }
  }

  // A menu closed without a command is dismissed; after a click the item's command comes first.
  static void DismissUnlessChosen(OpenMenu* which) {
    // Qt hides the menu before it reports the clicked item, so deciding at once would turn each
    // click into a dismissal. The task runs after the click's report, and by then `chosen` is no
    // longer -1.
    PostTask([which] {
      Core& core = TheCore();
      std::lock_guard lock(core.mutex);
      // The list is searched first because `which` may point at a menu that has ended meanwhile;
      // it is read only once it has been found there.
      if (std::find(core.menus.begin(), core.menus.end(), which) != core.menus.end() && which->chosen == -1) {
        UserChooseMenu(0);
      }
    });
  }

  // Makes the widget for one control and wires its signals. The lambdas carry handles and ids, not
  // record references, since their tasks may run after the records are gone.
  void CreateControl(WindowRecord& dialog, WindowRecord& c, QWidget* parent) {
    win::HWND dialog_hwnd = dialog.hwnd;
    int id = c.id;
    QWidget* widget = nullptr;
    switch (c.control_class) {
      case ControlClass::kStatic: {
        auto* label = new StaticWidget(c.hwnd, parent);
        label->setWordWrap(true);
        Qt::Alignment align = Qt::AlignTop;
        win::DWORD kind = c.style & 0x1F;
        align |= kind == win::SS_CENTER ? Qt::AlignHCenter : kind == win::SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        // A bitmap is stretched to the size of the control; an icon keeps its own size.
        if (kind == win::SS_ICON || kind == win::SS_BITMAP) label->setScaledContents(kind == win::SS_BITMAP);
        label->setAlignment(align);
        label->setAutoFillBackground(true);
        widget = label;
        break;
      }
      case ControlClass::kButton: {
        auto* button = new QPushButton(parent);
        // Push buttons in a QDialog are otherwise pressed by Enter, which here has to reach
        // keyPressEvent and go on as the "enter" key.
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, [dialog_hwnd, id] {
          PostTask([dialog_hwnd, id] { UserPressButton(dialog_hwnd, id); });
        });
        widget = button;
        break;
      }
      case ControlClass::kEdit:
        if ((c.style & win::ES_MULTILINE) != 0) {
          auto* edit = new QPlainTextEdit(parent);
          edit->setReadOnly((c.style & win::ES_READONLY) != 0);
          edit->setVerticalScrollBarPolicy((c.style & win::WS_VSCROLL) != 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
          edit->setLineWrapMode(QPlainTextEdit::NoWrap);
          // Sets tab stops eight spaces apart, measured in the edit's own font.
          edit->setTabStopDistance(8 * QFontMetricsF(edit->font()).horizontalAdvance(QLatin1Char(' ')));
          widget = edit;
        } else {
          auto* edit = new QLineEdit(parent);
          edit->setReadOnly((c.style & win::ES_READONLY) != 0);
          win::DWORD align = c.style & 0x3;
          edit->setAlignment(align == win::ES_CENTER ? Qt::AlignHCenter : align == win::ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
          // textEdited fires for the user's typing but not for setText, so text written by Refresh
          // does not come back as input.
          QObject::connect(edit, &QLineEdit::textEdited, [dialog_hwnd, id](const QString& text) {
            std::string value = text.toStdString();
            PostTask([dialog_hwnd, id, value] { UserSetControl(dialog_hwnd, id, value); });
          });
          widget = edit;
        }
        break;
      case ControlClass::kProgress: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
      case ControlClass::kListView: {
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setAllColumnsShowFocus(true);
        QObject::connect(list, &QTreeWidget::itemSelectionChanged, [list, dialog_hwnd, id] {
          if (list->signalsBlocked()) return;
          auto selected = list->selectedItems();
          // Row -1 reports that nothing is selected. The index fits the record's rows because
          // Refresh adds the items in the same order.
          int row = selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
          PostTask([dialog_hwnd, id, row] { UserSelectRow(dialog_hwnd, id, row); });
        });
        widget = list;
        break;
      }
      case ControlClass::kTrackbar: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setTickPosition((c.style & win::TBS_AUTOTICKS) != 0 ? QSlider::TicksBelow : QSlider::NoTicks);
        auto report = [slider, dialog_hwnd, id] {
          // While the handle is dragged its changes are held back, and the release reports the
          // final value: a drag from 10 to 40 sends 40 once. Steps by key or by a click on the
          // groove have no handle down and are reported at once.
          if (slider->signalsBlocked() || slider->isSliderDown()) return;
          std::string value = std::to_string(slider->value());
          PostTask([dialog_hwnd, id, value] { UserSetControl(dialog_hwnd, id, value); });
        };
        QObject::connect(slider, &QSlider::valueChanged, report);
        QObject::connect(slider, &QSlider::sliderReleased, report);
        widget = slider;
        break;
      }
      case ControlClass::kUpDown: {
        auto* box = new QWidget(parent);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The order puts the up arrow above the down arrow. As with the arrow keys, the task reads
        // the position when it runs, so queued clicks do not all start from the same old value.
        for (int delta : {1, -1}) {
          auto* arrow = new QToolButton(box);
          arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
          arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
          layout->addWidget(arrow);
          win::HWND updown = c.hwnd;
          QObject::connect(arrow, &QToolButton::clicked, [dialog_hwnd, id, updown, delta] {
            PostTask([dialog_hwnd, id, updown, delta] {
              int pos;
              {
                std::lock_guard lock(TheCore().mutex);
                WindowRecord* r = FindWindowRecord(updown);
                if (r == nullptr) return;
                pos = r->pos + delta;
              }
              UserSetControl(dialog_hwnd, id, std::to_string(pos));
            });
          });
        }
        widget = box;
        break;
      }
    }
    widget->setGeometry(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
    // Must be set before Refresh, which finds the widget through it and does nothing while it is
    // null.
    c.view = widget;
    Refresh(c);
  }

  // Shows the record's state in its widget.
  void Refresh(WindowRecord& r) {
    QWidget* widget = static_cast<QWidget*>(r.view);
    if (widget == nullptr) return;
    std::lock_guard lock(TheCore().mutex);
    if (r.kind == WindowKind::kDialog) {
      widget->setWindowTitle(Text(r.text));
      // The record's rectangle is the whole window; its client area starts inside border and caption.
      int width = r.rect.right - r.rect.left - 2 * kBorder, height = r.rect.bottom - r.rect.top - 2 * kBorder - kCaption;
      widget->setFixedSize(width, height);
      widget->setGeometry(r.rect.left + kBorder, r.rect.top + kBorder + kCaption, width, height);
      widget->setEnabled(r.enabled);
      // Showing, raising and activating happen only when the dialog turns visible, so an ordinary
      // change of text or position does not take the focus from another window.
      if (r.visible && !widget->isVisible()) {
        widget->show();
        widget->raise();
        widget->activateWindow();
      } else if (!r.visible && widget->isVisible()) {
        widget->hide();
      }
      if (r.caption_highlighted) QApplication::alert(widget);
      return;
    }
    // Setting a value below would otherwise fire the same signals as the user does, and the
    // record's own state would return as a user action.
    QSignalBlocker block(widget);
    widget->setVisible(r.visible);
    widget->setEnabled(r.enabled);
    widget->setGeometry(r.rect.left, r.rect.top, r.rect.right - r.rect.left, r.rect.bottom - r.rect.top);
    switch (r.control_class) {
      case ControlClass::kStatic: {
        auto* label = static_cast<QLabel*>(widget);
        if (r.image_id != 0) {
          label->setPixmap(PictureFor(r));
        } else {
          label->setText(Text(r.text));
        }
        label->update();
        break;
      }
      case ControlClass::kButton:
        // Qt takes a single ampersand as the mark of a shortcut key. Doubled, it is shown as it
        // is: "A & B" is passed on as "A && B".
        static_cast<QPushButton*>(widget)->setText(Text(r.text).replace('&', "&&"));
        break;
      case ControlClass::kEdit:
        if (auto* edit = dynamic_cast<QPlainTextEdit*>(widget)) {
          // The edit gives its text back with plain line feeds, so the record's line ends are
          // converted first; otherwise the comparison below would differ each time.
          QString text = Text(r.text).replace("\r\n", "\n");
          // Replacing the text resets cursor, scroll position and undo history, so equal text is
          // left alone. The single-line edit below does the same.
          if (edit->toPlainText() != text) edit->setPlainText(text);
        } else if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
          if (line->text() != Text(r.text)) line->setText(Text(r.text));
          if (r.text_limit > 0) line->setMaxLength(r.text_limit);
        }
        break;
      case ControlClass::kProgress: {
        auto* bar = static_cast<QProgressBar*>(widget);
        // A range given backwards is turned round: 100 and 0 become 0 to 100.
        bar->setRange(std::min(r.range_min, r.range_max), std::max(r.range_min, r.range_max));
        bar->setValue(r.pos);
        break;
      }
      case ControlClass::kTrackbar: {
        auto* slider = static_cast<QSlider*>(widget);
        // A maximum below the minimum shrinks the range to one value: 10 and 5 give 10 to 10.
        slider->setRange(r.range_min, std::max(r.range_min, r.range_max));
        slider->setTickInterval(r.tic_freq);
        slider->setPageStep(r.tic_freq);
        // During a drag the handle belongs to the user; setting the record's position would pull
        // it back under the mouse.
        if (!slider->isSliderDown()) slider->setValue(r.pos);
        break;
      }
      case ControlClass::kListView: {
        auto* list = static_cast<QTreeWidget*>(widget);
        QStringList headings;
        for (const auto& column : r.columns) headings << Text(column.heading);
        // Keeps one column even when the record has none.
        list->setColumnCount(std::max<int>(1, static_cast<int>(r.columns.size())));
        list->setHeaderLabels(headings);
        for (int i = 0; i < static_cast<int>(r.columns.size()); ++i) list->setColumnWidth(i, r.columns[static_cast<std::size_t>(i)].width);
        // The rows are rebuilt from the record on each refresh, so the selection lives in the
        // record's row state and is put back item by item. The blocker above keeps this from being
        // reported as a change of selection.
        list->clear();
        for (const ListRow& row : r.rows) {
          QStringList texts;
          for (const auto& text : row.texts) texts << Text(text);
          auto* item = new QTreeWidgetItem(list, texts);
          item->setSelected((row.state & win::LVIS_SELECTED) != 0);
        }
        break;
      }
      case ControlClass::kUpDown:
        break;
    }
  }

  std::unique_ptr<QApplication> app_;
  // Made without a parent, so the destructor deletes it.
  QTimer* deadline_ = nullptr;
  std::unique_ptr<TrayHostWatch> tray_watch_;
  // Atomic because other threads read it in TrayAvailable while the user-interface thread updates
  // it.
  std::atomic<bool> tray_available_{false};
  std::map<std::pair<win::HWND, win::UINT>, QSystemTrayIcon*> tray_icons_;
  // Decided once in the constructor. When false, new icons get no context menu and popups open as
  // menus of the application's own.
  bool exports_menu_ = false;
  // Shares its keys with `tray_icons_`, and TraySync removes both entries together.
  std::map<std::pair<win::HWND, win::UINT>, QMenu*> exported_menus_;
  QMenu* filling_ = nullptr;  // its host is about to show it; the next popup fills it
  // Keyed by box number, so a box can be found without its record.
  std::map<int, QMessageBox*> boxes_;
};

}  // namespace

// On failure the result is null and `error` says why; no QApplication has been made by then.
std::unique_ptr<Backend> MakeQtBackend(std::string* error) {
  if (!DisplayReachable(error)) return nullptr;
  return std::make_unique<QtBackend>();
}

bool SaveWindowPicture(win::HWND hwnd, const std::string& path) {
  bool ok = false;
  // Widgets may be touched only on the user-interface thread, and `ok` is captured by reference,
  // so the call has to finish before this function returns. With another backend the cast gives
  // null and the result is false.
  RunOnUiThread([&] {
    auto* backend = dynamic_cast<QtBackend*>(TheCore().backend.get());
    ok = backend != nullptr && backend->SavePicture(hwnd, path);
  });
  return ok;
}

bool SaveBoxPicture(int number, const std::string& path) {
  bool ok = false;
  // Goes through the user-interface thread as well, because `boxes_` has no lock of its own.
  RunOnUiThread([&] {
    auto* backend = dynamic_cast<QtBackend*>(TheCore().backend.get());
    ok = backend != nullptr && backend->SaveBoxPicture(number, path);
  });
  return ok;
}

}  // namespace platform::ui

namespace platform::ui {

bool LoadPicture(const std::string& path, Picture* picture) {
  QImage image;
  if (!image.load(Text(path))) return false;
  // Brings each file format to 32 bits per pixel without transparency, so the loop below needs to
  // know one layout only.
  image = image.convertToFormat(QImage::Format_RGB32);
  picture->width = image.width();
  picture->height = image.height();
  picture->rgb.resize(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Rows follow each other without padding: in a picture 4 wide, x 1 and y 2 go to index 9.
      // The mask drops the unused top byte, so 0xFF112233 is stored as 0x112233.
      picture->rgb[static_cast<std::size_t>(y * image.width() + x)] = image.pixel(x, y) & 0xFFFFFF;
    }
  }
  return true;
}

}  // namespace platform::ui
