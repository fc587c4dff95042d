// The controller's tray icon as an item on the session bus: the desktop lists it under the
// product's name, and each of its pictures goes with the name it has in the icon theme (so that a
// theme may restyle it) beside the pixmaps, which a host that lacks the name shows.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ui/qt_tray_hosts.h"

namespace {

using namespace lvtest;

// The strings of a dbus-send reply, in order.
std::vector<std::string> Strings(const std::string& reply) {
  std::vector<std::string> strings;
  const std::string mark = "string \"";
  for (std::size_t at = reply.find(mark); at != std::string::npos; at = reply.find(mark, at)) {
    at += mark.size();
    const std::size_t end = reply.find('"', at);
    strings.push_back(reply.substr(at, end - at));
    at = end;
  }
  return strings;
}

class QtStatusNotifierItemTest : public QtTrayHostTest {
 protected:
  // Property `name` of the item the watcher knows, as dbus-send prints it; empty without an item.
  // The watcher holds an item as its service, or as its service and object path.
  std::string ItemProperty(const std::string& name) const {
    const std::vector<std::string> items = Strings(
        bus_.Reply("org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                   "org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher "
                   "string:RegisteredStatusNotifierItems"));
    if (items.empty()) return "";
    const std::size_t slash = items[0].find('/');
    const std::string service = items[0].substr(0, slash);
    const std::string path =
        slash == std::string::npos ? "/StatusNotifierItem" : items[0].substr(slash);
    return bus_.Reply(service + " " + path +
                      " org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "
                      "string:" +
                      name);
  }
};

TEST_F(QtStatusNotifierItemTest, TheIconIsListedUnderTheProductWithItsPicturesThemeName) {
  ASSERT_TRUE(bus_.StartWatcher());
  ASSERT_TRUE(bus_.StartHost());
  ASSERT_TRUE(WithinAWhile([&] { return bus_.HostRegistered(); }))
      << "the tray host did not register";
  // The theme icons as the installation lays them out, where Qt looks for the user's theme.
  setenv("XDG_DATA_DIRS", LV_THEME_ICONS_DATA_DIR ":/usr/local/share:/usr/share", 1);
  StartBackendAndWindow();

  struct Picture {
    UINT icon;
    const char* theme_name;
  };
  const Picture pictures[] = {
      {129, "lumivox-receiver-stopped"},
      {131, "lumivox-receiver-running"},
      {175, "lumivox-receiver-scanning"},
      {128, "lumivox-tray"},
  };
  std::vector<std::string> faults;
  std::thread driver([&] {
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data.hWnd = window_.m_hWnd;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP;
    strcpy(data.szTip, "Lumivox Receiver");
    bool added = false;
    for (const Picture& picture : pictures) {
      data.hIcon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(picture.icon));
      if (!Shell_NotifyIconA(added ? NIM_MODIFY : NIM_ADD, &data)) {
        faults.push_back("icon " + std::to_string(picture.icon) + " was refused");
        break;
      }
      added = true;
      std::vector<std::string> names;
      if (!WithinAWhile([&] {
            names = Strings(ItemProperty("IconName"));
            return names == std::vector<std::string>{picture.theme_name};
          })) {
        faults.push_back("icon " + std::to_string(picture.icon) + ": IconName is \"" +
                         (names.empty() ? "" : names[0]) + "\", not " + picture.theme_name);
      }
      // The pictures go too, at the tray's size.
      if (ItemProperty("IconPixmap").find("int32 32") == std::string::npos)
        faults.push_back("icon " + std::to_string(picture.icon) + " has no 32-pixel picture");
    }
    const std::vector<std::string> title = Strings(ItemProperty("Title"));
    if (title != std::vector<std::string>{"Lumivox Receiver"})
      faults.push_back("the Title is \"" + (title.empty() ? "" : title[0]) + "\"");
    if (added) Shell_NotifyIconA(NIM_DELETE, &data);
    PostMessageA(window_.m_hWnd, kDone, 0, 0);
  });
  RunMessageLoop();
  driver.join();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

}  // namespace
