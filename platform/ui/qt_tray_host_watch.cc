#include "platform/ui/qt_tray_host_watch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/ui/ui_core.h"

namespace platform::ui {
namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// What keeps the watch from hearing of new hosts: said once on the standard error, where the user
// of a desktop sees it.
void ReportDeafness(const std::string& what) {
  fprintf(
      stderr,
      "lumivox-ui: %s: a tray host that comes later shows the icon after \"lumivoxctl logon\"\n",
      what.c_str());
}

// Who hosts the tray: the bus name that owns the StatusNotifierWatcher, and the window that owns
// the screen's XEmbed tray selection (empty, none: nobody).
struct TrayHostIdentity {
  std::string watcher;
  xcb_window_t xembed = XCB_NONE;
};

}  // namespace

bool StatusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// The bus tells of every new owner of the watcher's name, and of a host that registers with it or
// leaves it; the X server, through XFixes, of every new owner of the tray selection and of its
// owner's end. Each notice is taken in its order, so that a host that goes and comes back at once,
// even with the window number of the one before, is still a new one.
class TrayHostWatch::Watchers : public QAbstractNativeEventFilter {
 public:
  explicit Watchers(std::function<void(bool)> changed) : changed_(std::move(changed)) {
    report_.setSingleShot(true);
    report_.setInterval(0);
    QObject::connect(&report_, &QTimer::timeout,
                     [this] { changed_(std::exchange(new_owner_, false)); });
    WatchBus();
    WatchXEmbedSelection();
    // Asked after the notices are asked for: a host that comes meanwhile is either found here or
    // told of later.
    RememberCurrentHost();
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (selection_notify_ == 0 || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
      // Qt forgets the tray window it knew when it hears of the window's end, which may come after
      // the notice that the selection has no owner: whether its icons still show is asked again
      // then.
      const auto* end = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      if (end->window == last_xembed_owner_) report_.start();
      return false;
    }
    if ((event->response_type & 0x7F) != selection_notify_) return false;
    const auto* notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notice->selection != selection_) return false;
    XEmbedOwnerIs(notice->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notice->owner
                                                                                    : XCB_NONE);
    return false;  // Qt hears of its own selections the same way
  }

  void RememberCurrentHost() {
    known_ = Current();
    if (known_.xembed != XCB_NONE) last_xembed_owner_ = known_.xembed;
  }

 private:
  TrayHostIdentity Current() const {
    TrayHostIdentity host;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      QDBusReply<QString> owner = bus.interface()->serviceOwner(kWatcherService);
      if (owner.isValid()) host.watcher = owner.value().toStdString();
    }
    host.xembed = XEmbedOwner();
    return host;
  }

  void WatchBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;  // no session bus, no host on it
    services_ = std::make_unique<QDBusServiceWatcher>(kWatcherService, bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(services_.get(), &QDBusServiceWatcher::serviceOwnerChanged, &report_,
                     [this](const QString&, const QString&, const QString& owner) {
                       WatcherOwnerIs(owner.toStdString());
                     });
    // Whether Qt's items show depends on a host registered with the watcher.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      if (!bus.connect(kWatcherService, kWatcherPath, kWatcherService, signal, &report_,
                       SLOT(start()))) {
        ReportDeafness(std::string("cannot hear the StatusNotifierWatcher's ") + signal);
      }
    }
  }

  void WatchXEmbedSelection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;  // not on X: no XEmbed tray
    xcb_connection_t* connection = x11->connection();
    int screen = 0;
    if (const char* display = getenv("DISPLAY")) {
      if (const char* dot = strrchr(display, '.')) screen = atoi(dot + 1);
    }
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (roots.rem <= 0 || atom == nullptr) {
      ReportDeafness("no screen " + std::to_string(screen) + " or no atom " + name +
                     " on the display");
      free(atom);
      return;
    }
    connection_ = connection;
    selection_ = atom->atom;
    free(atom);
    if (AskForSelectionNotices(roots.data->root)) {
      QCoreApplication::instance()->installNativeEventFilter(this);
      return;
    }
    // Every X server of this century has XFixes (Debian's Xvfb started without it mostly aborts
    // when Qt connects), so nothing asks for the owner in its place.
    ReportDeafness("the X server tells of no new owner of " + name + " through XFixes");
  }

  bool AskForSelectionNotices(xcb_window_t root) {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) return false;
    // A client says which version it speaks before its first request; selection notices came
    // with 1.
    xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
        connection_,
        xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr);
    bool speaks = version != nullptr && version->major_version >= 1;
    free(version);
    if (!speaks) return false;
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_xfixes_select_selection_input_checked(
                         connection_, root, selection_,
                         XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                             XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                             XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE));
    if (error != nullptr) {
      Trace("XFixes refused the selection notices (error " + std::to_string(error->error_code) +
            ")");
      free(error);
      return false;
    }
    selection_notify_ = static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    return true;
  }

  xcb_window_t XEmbedOwner() const {
    if (connection_ == nullptr) return XCB_NONE;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    xcb_window_t owner = reply != nullptr ? reply->owner : XCB_NONE;
    free(reply);
    return owner;
  }

  void WatcherOwnerIs(const std::string& owner) {
    if (!owner.empty() && owner != known_.watcher) new_owner_ = true;
    known_.watcher = owner;
    report_.start();
  }

  void XEmbedOwnerIs(xcb_window_t owner) {
    if (owner != XCB_NONE && owner != known_.xembed) new_owner_ = true;
    if (owner != XCB_NONE) last_xembed_owner_ = owner;
    known_.xembed = owner;
    report_.start();
  }

  std::function<void(bool)> changed_;
  TrayHostIdentity known_;
  xcb_window_t last_xembed_owner_ = XCB_NONE;
  bool new_owner_ = false;
  QTimer report_;  // notices that come together are reported once
  std::unique_ptr<QDBusServiceWatcher> services_;
  xcb_connection_t* connection_ = nullptr;
  xcb_atom_t selection_ = XCB_NONE;
  // XFixes' selection notice as the X server numbers it; 0: none asked for.
  uint8_t selection_notify_ = 0;
};

TrayHostWatch::TrayHostWatch(std::function<void(bool)> changed)
    : watchers_(std::make_unique<Watchers>(std::move(changed))) {}

TrayHostWatch::~TrayHostWatch() = default;

void TrayHostWatch::RememberCurrentHost() {
  watchers_->RememberCurrentHost();
}

}  // namespace platform::ui
