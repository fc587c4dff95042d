// A tray host that comes and goes: registered window messages, the icons a new host does not know,
// and "TaskbarCreated" for every top-level window, driven by the control socket's taskbar command.
#include <optional>
#include <string>

#include "platform/last_error.h"
#include "platform/ui/application.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/headless_fixture.h"

namespace {

using namespace win;
using lvtest::Expect;
using lvtest::HeadlessClient;

TEST(RegisterWindowMessageTest, OneNumberPerNameInAnyCase) {
  UINT taskbar = RegisterWindowMessageA("TaskbarCreated");
  EXPECT_GE(taskbar, 0xC000u);
  EXPECT_LE(taskbar, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("TASKBARCREATED"), taskbar);
  UINT other = RegisterWindowMessageA("SomethingElse");
  EXPECT_GE(other, 0xC000u);
  EXPECT_NE(other, taskbar);
  EXPECT_EQ(RegisterWindowMessageA("SomethingElse"), other);
  SetLastError(0);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

// A top-level window that counts the new taskbars it hears of.
class TaskbarWindow : public CFrameWnd {
 public:
  TaskbarWindow() {
    Messages().On(RegisterWindowMessageA("TaskbarCreated"), this, &TaskbarWindow::OnTaskbarCreated);
  }
  int heard = 0;

 private:
  LRESULT OnTaskbarCreated(WPARAM, LPARAM) {
    ++heard;
    return 0;
  }
};

NOTIFYICONDATAA IconOf(CWnd& window) {
  NOTIFYICONDATAA data{};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = window.m_hWnd;
  data.uID = 7;
  data.uFlags = NIF_ICON;
  data.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(129));
  return data;
}

class TrayHostTest : public lvtest::HeadlessTest {
 protected:
  void TearDown() override {
    if (client_) Expect(*client_, "taskbar created");
  }
  HeadlessClient& Client() {
    if (!client_) client_ = HeadlessClient::Connect(platform::ui::ControlSocketPath());
    return *client_;
  }
  // Handles what was posted to the windows so far: the loop takes WM_QUIT after them.
  static void HandlePosted() {
    PostQuitMessage(0);
    RunMessageLoop();
  }

 private:
  std::optional<HeadlessClient> client_;
};

TEST_F(TrayHostTest, ANewHostDropsTheIconsAndEveryTopLevelWindowHearsOfIt) {
  TaskbarWindow first, second;
  ASSERT_TRUE(first.Create(nullptr, "first"));
  ASSERT_TRUE(second.Create(nullptr, "second"));
  CStatusBar child;
  ASSERT_TRUE(child.Create(&first));
  NOTIFYICONDATAA icon = IconOf(first);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));

  Expect(Client(), "taskbar created");
  HandlePosted();
  EXPECT_EQ(first.heard, 1);
  EXPECT_EQ(second.heard, 1);
  EXPECT_TRUE(HeadlessClient::Lines(Expect(Client(), "tray"), "tray ").empty());
  // As after a new taskbar on Windows: a modify fails, and the icon is added anew.
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &icon));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
  EXPECT_EQ(HeadlessClient::Lines(Expect(Client(), "tray"), "tray ").size(), 1u);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
}

TEST_F(TrayHostTest, WithoutAHostTheNotificationAreaRefusesIconsUntilOneAppears) {
  TaskbarWindow window;
  ASSERT_TRUE(window.Create(nullptr, "window"));
  NOTIFYICONDATAA icon = IconOf(window);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
  Expect(Client(), "taskbar gone");
  HandlePosted();
  EXPECT_EQ(window.heard, 0);
  EXPECT_TRUE(HeadlessClient::Lines(Expect(Client(), "tray"), "tray ").empty());
  SetLastError(0);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &icon));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  Expect(Client(), "taskbar created");
  HandlePosted();
  EXPECT_EQ(window.heard, 1);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
  EXPECT_FALSE(Client().Send("taskbar again").ok);
}

}  // namespace
