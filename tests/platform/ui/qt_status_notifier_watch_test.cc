// The Qt backend hears of every new tray host from the desktop itself, where Qt's icons are items
// on the session bus (a host was registered with the StatusNotifierWatcher when it started): a
// watcher replaced, with its host registering only after it has come, is a new taskbar once the
// host is there.
#include "tests/platform/ui/qt_tray_hosts.h"

namespace {

using namespace lvtest;

TEST_F(QtTrayHostTest, AReplacedWatcherIsANewTaskbarOnceItsHostRegisters) {
  ASSERT_TRUE(bus_.StartWatcher());
  ASSERT_TRUE(bus_.StartHost());
  ASSERT_TRUE(WithinAWhile([&] { return bus_.HostRegistered(); }))
      << "the tray host did not register";
  StartBackendAndWindow();
  ExpectEachHeardOf(
      window_,
      {
          {"the watcher and its host are replaced, the host after the watcher",
           [&] {
             bus_.StopHost();
             bus_.StopWatcher();
           },
           false,
           [&] {
             if (!bus_.StartWatcher() || !WithinAWhile([&] { return bus_.WatcherThere(); }))
               return false;
             return bus_.StartHost();
           }},
      });
}

}  // namespace
