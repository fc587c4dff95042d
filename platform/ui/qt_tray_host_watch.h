// Inside the Qt backend: who hosts the desktop's tray, and a watch that the desktop itself tells of
// every new host, so that nothing is asked of the bus or the X server while nothing changes.
#pragma once

#include <functional>
#include <memory>

namespace platform::ui {

// Whether a StatusNotifierItem host is registered on the session bus: Qt's tray icon is then an
// item on the bus, whose host shows the menu the item exports, and not an XEmbed window.
bool StatusNotifierHostRegistered();

// Made on the UI thread once Qt's application exists; `changed` runs there, from its event loop,
// after an owner of the watcher's name or of the tray selection came or went, or a host registered
// with the watcher or left it; several changes in a row may come as one call. `new_owner` says
// whether one of them took the name or the selection from nobody or from another owner than the
// host last known (at the watch's start, or at RememberCurrentHost).
class TrayHostWatch {
 public:
  explicit TrayHostWatch(std::function<void(bool new_owner)> changed);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // The host now (asked of the bus and the X server) is the one the caller's icon goes to: its
  // taking of the tray, of which the desktop may tell only later, is no new host.
  void RememberCurrentHost();

 private:
  class Watchers;
  std::unique_ptr<Watchers> watchers_;
};

}  // namespace platform::ui
