// A session bus of a test's own, with the StatusNotifierItem programs that come and go on it.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/platform/ui/desktop.h"

namespace lvtest {

// A session bus of the test's own, on which Debian's StatusNotifierItem watcher and a standalone
// tray host at the bottom of the screen come and go.
class SessionBus {
 public:
  SessionBus() {
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (daemon == nullptr) return;
    char line[512] = {};
    if (fgets(line, sizeof line, daemon) != nullptr) address_ = line;
    if (fgets(line, sizeof line, daemon) != nullptr) daemon_ = atoi(line);
    pclose(daemon);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  ~SessionBus() {
    StopHost();
    StopWatcher();
    if (daemon_ > 0) kill(daemon_, SIGTERM);
  }
  const std::string& address() const { return address_; }

  bool StartWatcher() { return Start(&watcher_, {"status-notifier-watcher"}); }
  void StopWatcher() { Stop(&watcher_); }
  // The host registers with the watcher there; it shows items on this process's display.
  bool StartHost() { return Start(&host_, {"gtk-sni-tray-standalone", "--bottom", "--end"}); }
  void StopHost() { Stop(&host_); }
  // Whether the watcher owns its name on the bus.
  bool WatcherThere() const {
    return Ask(
        "org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "
        "string:org.kde.StatusNotifierWatcher");
  }
  // Whether a host has told the watcher that it shows items.
  bool HostRegistered() const {
    return Ask(
        "org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
        "org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher "
        "string:IsStatusNotifierHostRegistered");
  }

  // The reply of the call "DESTINATION PATH METHOD ARGUMENTS...", as dbus-send prints it; empty
  // when the call fails.
  std::string Reply(const std::string& call) const {
    std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address_ +
                          "' dbus-send --session --print-reply --dest=" + call + " 2>/dev/null";
    std::string reply;
    if (FILE* out = popen(command.c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, out)) > 0) reply.append(chunk, n);
      pclose(out);
    }
    return reply;
  }

  // The bus of this test process: Qt keeps its first connection to the session bus for the life of
  // the process, as it does the display.
  static SessionBus& Shared() {
    static SessionBus bus;
    return bus;
  }

 private:
  // Whether the call "DESTINATION PATH METHOD ARGUMENTS..." answers true.
  bool Ask(const std::string& call) const {
    std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address_ +
                          "' dbus-send --session --print-reply --dest=" + call +
                          " 2>/dev/null | grep -q 'boolean true'";
    return system(command.c_str()) == 0;
  }
  bool Start(std::optional<ChildProcess>* child, const std::vector<std::string>& argv) {
    return SpawnQuietly(child, argv, {"DBUS_SESSION_BUS_ADDRESS=" + address_});
  }
  static void Stop(std::optional<ChildProcess>* child) { StopGently(child); }

  std::string address_;
  pid_t daemon_ = -1;
  std::optional<ChildProcess> watcher_;
  std::optional<ChildProcess> host_;
};

}  // namespace lvtest
