// The Qt backend hears of every new tray host from the desktop itself: an XEmbed tray host (trayer)
// that comes, goes and comes again, and a StatusNotifierWatcher that comes beside it and is
// replaced. Qt shows its icons in the XEmbed tray here, as no host was registered on the bus when
// it started.
#include "tests/platform/ui/qt_tray_hosts.h"

namespace {

using namespace lvtest;

TEST_F(QtTrayHostTest, EveryNewTrayHostIsANewTaskbarForTheTopLevelWindows) {
  StartBackendAndWindow();
  ExpectEachHeardOf(
      window_, {
                   {"an XEmbed host comes where none was", nullptr, false,
                    [&] { return desktop_.StartTray(); }},
                   {"the XEmbed host goes and comes again", [&] { desktop_.StopTray(); }, false,
                    [&] { return desktop_.StartTray(); }},
                   {"a StatusNotifierWatcher comes beside it", nullptr, true,
                    [&] { return bus_.StartWatcher(); }},
                   {"the watcher is replaced", [&] { bus_.StopWatcher(); }, true,
                    [&] { return bus_.StartWatcher(); }},
                   {"the XEmbed host is replaced beside the watcher", [&] { desktop_.StopTray(); },
                    true, [&] { return desktop_.StartTray(); }},
               });
}

}  // namespace
