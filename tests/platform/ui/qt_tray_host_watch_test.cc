// The Qt backend hears of every new tray host from the desktop itself, on a private X display and a
// private session bus: an XEmbed tray host (trayer) that comes, goes and comes again, and a
// StatusNotifierWatcher that comes beside it and is replaced. Every top-level window hears of each
// new host as "TaskbarCreated", and a host that goes leaves the notification area refusing icons.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/ui/application.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/desktop.h"
#include "tests/platform/ui/headless_fixture.h"

namespace {

using namespace win;

// A session bus of the test's own, on which Debian's StatusNotifierItem watcher comes and goes.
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
    StopWatcher();
    if (daemon_ > 0) kill(daemon_, SIGTERM);
  }
  const std::string& address() const { return address_; }

  bool StartWatcher() {
    watcher_ = fork();
    if (watcher_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
      execlp("status-notifier-watcher", "status-notifier-watcher", static_cast<char*>(nullptr));
      _exit(127);
    }
    return watcher_ > 0;
  }
  void StopWatcher() {
    if (watcher_ <= 0) return;
    kill(watcher_, SIGTERM);
    waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
  }

  // The bus of this test process: Qt keeps its first connection to the session bus for the life of
  // the process, as it does the display.
  static SessionBus& Shared() {
    static SessionBus bus;
    return bus;
  }

 private:
  std::string address_;
  pid_t daemon_ = -1;
  pid_t watcher_ = -1;
};

bool Eventually(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

constexpr UINT kDone = WM_USER + 1;

// A top-level window that counts the new taskbars it hears of.
class TaskbarWindow : public CFrameWnd {
 public:
  TaskbarWindow() {
    Messages()
        .On(RegisterWindowMessageA("TaskbarCreated"), this, &TaskbarWindow::OnTaskbarCreated)
        .On(kDone, this, &TaskbarWindow::OnDone);
  }
  std::atomic<int> heard{0};

  // Whether the notification area refuses an icon of this window, asked from another thread than
  // the window's, which hears what the backend last learnt of the desktop.
  bool TrayRefuses() {
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data.hWnd = m_hWnd;
    data.uID = 1;
    data.uFlags = NIF_ICON;
    data.hIcon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(131));
    if (Shell_NotifyIconA(NIM_ADD, &data)) {
      Shell_NotifyIconA(NIM_DELETE, &data);
      return false;
    }
    return GetLastError() == ERROR_TIMEOUT;
  }

 private:
  LRESULT OnTaskbarCreated(WPARAM, LPARAM) {
    ++heard;
    return 0;
  }
  LRESULT OnDone(WPARAM, LPARAM) {
    PostQuitMessage(0);
    return 0;
  }
};

struct HostChange {
  const char* what;
  // Ends a host, when the change has one go first; the notification area refuses icons meanwhile
  // unless another host remains.
  std::function<void()> end;
  bool another_remains;
  std::function<bool()> start;
};

TEST(QtTrayHostWatchTest, EveryNewTrayHostIsANewTaskbarForTheTopLevelWindows) {
  lvtest::Desktop& desktop = lvtest::Desktop::Shared();
  ASSERT_TRUE(desktop.ok()) << "Xvfb did not start";
  SessionBus& bus = SessionBus::Shared();
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  setenv("LUMIVOX_UI", "qt", 1);
  std::string error;
  ASSERT_TRUE(platform::ui::StartBackend(&error)) << error;
  TaskbarWindow window;
  ASSERT_TRUE(window.Create(nullptr, "Quenby"));

  const std::vector<HostChange> changes = {
      {"an XEmbed host comes where none was", nullptr, false, [&] { return desktop.StartTray(); }},
      {"the XEmbed host goes and comes again", [&] { desktop.StopTray(); }, false,
       [&] { return desktop.StartTray(); }},
      {"a StatusNotifierWatcher comes beside it", nullptr, true,
       [&] { return bus.StartWatcher(); }},
      {"the watcher is replaced", [&] { bus.StopWatcher(); }, true,
       [&] { return bus.StartWatcher(); }},
      {"the XEmbed host is replaced beside the watcher", [&] { desktop.StopTray(); }, true,
       [&] { return desktop.StartTray(); }},
  };
  std::vector<std::string> faults;
  std::thread driver([&] {
    for (std::size_t i = 0; i < changes.size() && faults.empty(); ++i) {
      const HostChange& change = changes[i];
      if (change.end) {
        change.end();
        if (!change.another_remains && !Eventually([&] { return window.TrayRefuses(); })) {
          faults.push_back(std::string(change.what) +
                           ": icons are still taken while no host is there");
        }
      }
      if (!change.start()) faults.push_back(std::string(change.what) + ": the host did not start");
      if (faults.empty() && !Eventually([&] { return window.heard >= static_cast<int>(i + 1); })) {
        faults.push_back(std::string(change.what) + ": no top-level window heard of it");
      }
    }
    PostMessageA(window.m_hWnd, kDone, 0, 0);
  });
  RunMessageLoop();
  driver.join();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  if (faults.empty()) {
    EXPECT_EQ(window.heard, static_cast<int>(changes.size())) << "each new host once";
  }
}

}  // namespace
