// The Qt backend's application and its loop: the QApplication, the waits of the framework's loop
// on it, the end of the desktop session, and the desktop's cursor and work area.
#include "platform/ui/qt_backend.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_tray_host_watch.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"

namespace platform::ui::qt {
namespace {

bool DisplayReachable(std::string* error) {
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && platform[0] != '\0' && strncmp(platform, "xcb", 3) != 0) return true;
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const char* display = getenv("DISPLAY");
  if ((display == nullptr || display[0] == '\0') && wayland != nullptr && wayland[0] != '\0')
    return true;
  if (display == nullptr || display[0] == '\0') {
    *error = "no display (DISPLAY is not set); set LUMIVOX_UI=headless to run without one";
    return false;
  }
  if (display[0] == ':') {
    // A local X server listens on its socket; without it Qt would abort instead of failing.
    std::string path =
        "/tmp/.X11-unix/X" + std::string(display + 1).substr(0, std::string(display + 1).find('.'));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
      *error = std::string("cannot reach the display ") + display +
               "; set LUMIVOX_UI=headless to run without one";
      return false;
    }
  }
  return true;
}

}  // namespace

QImage ToImage(const win::res::Image& image) {
  QImage out(image.width, image.height, QImage::Format_ARGB32);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      win::COLORREF c = image.Color(x, y);
      out.setPixel(x, y,
                   image.Transparent(x, y)
                       ? qRgba(0, 0, 0, 0)
                       : qRgb(win::GetRValue(c), win::GetGValue(c), win::GetBValue(c)));
    }
  }
  return out;
}

QtBackend::QtBackend() {
  static int argc = 1;
  static char name[] = "lumivox";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QApplication>(argc, argv);
  app_->setQuitOnLastWindowClosed(false);
  // The desktop lists the tray icons under the application's name (a StatusNotifierItem's Title).
  // It is the name and not the display name, which Qt would append to every window's title.
  if (const win::res::Catalogue* catalogue = win::AfxGetResourceCatalogue();
      catalogue != nullptr && !catalogue->product_name.empty()) {
    app_->setApplicationName(Text(catalogue->product_name));
  }
  deadline_ = new QTimer;
  deadline_->setSingleShot(true);
  // Qt settles once, with its first look at the desktop, whether its tray icons are items on the
  // bus; so does the export of the popup menu.
  exports_menu_ = StatusNotifierHostRegistered();
  // Other threads ask whether the notification area takes icons; the answer is kept fresh here,
  // on the thread that may ask the desktop. A tray host that appears, or replaces the one before,
  // is announced to the windows as a new taskbar. The first look follows the start of the watch,
  // so that a host that comes meanwhile is either found by it or told of later.
  tray_watch_ =
      std::make_unique<TrayHostWatch>([this](bool new_owner) { TrayHostChanged(new_owner); });
  tray_available_ = QSystemTrayIcon::isSystemTrayAvailable();
  // A shutdown or log-out of the desktop session reaches the main window as the end of the
  // session: the query first, whose refusal cancels it, then its end and the end of the loop.
  QObject::connect(app_.get(), &QGuiApplication::commitDataRequest, [](QSessionManager& manager) {
    win::CWnd* main = win::AfxGetMainWnd();
    win::HWND hwnd = main != nullptr ? main->m_hWnd : nullptr;
    if (hwnd == nullptr || !win::IsWindow(hwnd)) return;
    Trace("end of session: the desktop session ends");
    if (win::SendMessageA(hwnd, win::WM_QUERYENDSESSION, 0, 0) == win::FALSE) {
      manager.cancel();
      return;
    }
    PostTask([hwnd] {
      win::SendMessageA(hwnd, win::WM_ENDSESSION, win::TRUE, 0);
      win::PostQuitMessage(0);
    });
  });
}

QtBackend::~QtBackend() {
  tray_watch_.reset();
  delete deadline_;
}

void QtBackend::Wake() {
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app_->thread()))
    dispatcher->wakeUp();
}

void QtBackend::WaitForWork(std::optional<std::uint64_t> deadline_ms, std::uint32_t seen) {
  if (TheCore().queue_word.load() != seen) return;
  if (deadline_ms) {
    std::uint64_t now = ClockNowMs();
    if (now >= *deadline_ms) return;
    std::optional<std::int64_t> ns = RealTimeoutNs(*deadline_ms - now);
    deadline_->start(ns ? static_cast<int>(std::min<std::int64_t>(*ns / 1000000 + 1, INT32_MAX))
                        : INT32_MAX);
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  deadline_->stop();
}

win::POINT QtBackend::CursorPos() {
  QPoint at = QCursor::pos();
  return {at.x(), at.y()};
}

win::RECT QtBackend::WorkArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return Backend::WorkArea();
  QRect area = screen->availableGeometry();
  return {area.x(), area.y(), area.x() + area.width(), area.y() + area.height()};
}

void QtBackend::WaitCursor(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  }
}

}  // namespace platform::ui::qt

namespace platform::ui {

std::unique_ptr<Backend> MakeDesktopBackend(std::string* error) {
  if (!qt::DisplayReachable(error)) return nullptr;
  return std::make_unique<qt::QtBackend>();
}

const char* DesktopBackendName() {
  return "qt";
}

bool LoadPicture(const std::string& path, Picture* picture) {
  QImage image;
  if (!image.load(qt::Text(path))) return false;
  image = image.convertToFormat(QImage::Format_RGB32);
  picture->width = image.width();
  picture->height = image.height();
  picture->rgb.resize(static_cast<std::size_t>(image.width()) *
                      static_cast<std::size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      picture->rgb[static_cast<std::size_t>(y * image.width() + x)] = image.pixel(x, y) & 0xFFFFFF;
    }
  }
  return true;
}

}  // namespace platform::ui
