// The Qt backend's watch for new tray hosts on a private X display and a private session bus: the
// hosts that come and go, and a top-level window that hears of each new one.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/ui/application.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui_testing.h"
#include "platform/ui/window.h"
#include "resources/catalogue.h"
#include "tests/platform/ui/desktop.h"
#include "tests/platform/ui/session_bus.h"

namespace lvtest {

using namespace win;

// Whether `condition` holds within 30 s.
inline bool WithinAWhile(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline constexpr UINT kDone = WM_USER + 1;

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

// The shared display and bus of the test process, and a window that hears of new taskbars once the
// Qt backend has started on both as the controller starts it.
class QtTrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << "Xvfb did not start";
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
  }
  void StartBackendAndWindow() {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
    setenv("LUMIVOX_UI", "qt", 1);
    std::string error;
    ASSERT_TRUE(platform::ui::StartBackend(&error)) << error;
    ASSERT_TRUE(window_.Create(nullptr, "Quenby"));
  }

  Desktop& desktop_ = Desktop::Shared();
  SessionBus& bus_ = SessionBus::Shared();
  TaskbarWindow window_;
};

// Makes the changes one after the other while the window's thread runs its message loop; each must
// be heard of as a new taskbar, and each host that goes with no other there must leave the
// notification area refusing icons.
inline void ExpectEachHeardOf(TaskbarWindow& window, const std::vector<HostChange>& changes) {
  std::vector<std::string> faults;
  std::thread driver([&] {
    for (std::size_t i = 0; i < changes.size() && faults.empty(); ++i) {
      const HostChange& change = changes[i];
      if (change.end) {
        change.end();
        if (!change.another_remains && !WithinAWhile([&] { return window.TrayRefuses(); })) {
          faults.push_back(std::string(change.what) +
                           ": icons are still taken while no host is there");
        }
      }
      if (!change.start()) faults.push_back(std::string(change.what) + ": the host did not start");
      if (faults.empty() &&
          !WithinAWhile([&] { return window.heard >= static_cast<int>(i + 1); })) {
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

}  // namespace lvtest
