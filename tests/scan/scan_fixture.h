// The channel scan's dialogs in the test process on the headless backend: the module-wide objects,
// a frame whose receiver start and stop record that they ran, an installation directory made
// FullPath, and readers of the dialogs' state through the control socket.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_frame.h"
#include "hub/controller_state.h"
#include "hub/menu_enable_state.h"
#include "platform/registry/registry.h"
#include "receiver/receiver_notifications.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace lvtest {

class ScanFrame : public CMainFrame {
 public:
  std::vector<std::string> steps;
  win::BOOL stopResult = win::TRUE;
  win::BOOL StartReceiver(int show) override {
    steps.push_back("StartReceiver(" + std::to_string(show) + ")");
    return win::FALSE;
  }
  win::BOOL StopReceiver(int show) override {
    steps.push_back("StopReceiver(" + std::to_string(show) + ")");
    return stopResult;
  }
};

inline void DeleteItem(const char* subkey, const char* name) {
  win::HKEY key = nullptr;
  const std::string path = std::string("SOFTWARE\\Brenmoor\\Lumivox Receiver") + subkey;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_ALL_ACCESS, &key) !=
      win::ERROR_SUCCESS) {
    return;
  }
  win::RegDeleteValueA(key, name);
  win::RegCloseKey(key);
}

class ScanTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    TheMenuEnableState().ClearAll();
    SignalSourceAllowed = true;
    ShowScanProgress = false;
    NotificationHandle = nullptr;
    ReceiverState = ReceiverStateValue::Stopped;
    DeleteItem("\\PLRE", "PLEndChannelScan");
    install_ = ScratchDir() + "/install";
    std::filesystem::remove_all(install_);
    std::filesystem::create_directories(install_ + "/CONFIG");
    SetFullPath(install_);
    module_ = std::make_unique<CTrayModule>();
    frame_ = std::make_unique<ScanFrame>();
    ASSERT_TRUE(frame_->LoadFrame(IDR_MAINFRAME));
  }
  void TearDown() override {
    frame_.reset();
    module_.reset();
    std::error_code ignored;
    std::filesystem::permissions(install_ + "/CONFIG/brdcstr.cfg",
                                 std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  }

  std::string TablePath() const { return install_ + "/CONFIG/brdcstr.cfg"; }
  void WriteTable(const std::string& bytes) const {
    std::ofstream(TablePath(), std::ios::binary) << bytes;
  }
  std::string TableBytes() const {
    std::ifstream in(TablePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<CTrayModule> module_;
  std::unique_ptr<ScanFrame> frame_;
  std::string install_;
};

// A `wait` command with room for a loaded machine: 30 s.
inline std::string Wait(const std::string& condition) {
  return "wait " + condition + " 30000";
}

// The line of the open box with `caption`, once one is open (a box just answered may still be
// listed, and the next one may not be open yet); "" when none came within 30 s.
inline std::string WaitForBox(HeadlessClient& client, const std::string& caption) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& box : HeadlessClient::Lines(client.Send("boxes"), "box ")) {
      if (box.find("caption=\"" + caption + "\"") != std::string::npos) return box;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

// The state line of control `id` in a `dialog D` reply, or "".
inline std::string ControlLine(const HeadlessClient::Reply& reply, int id) {
  return Line(reply, "control " + std::to_string(id) + " ");
}

// The word "key=..." of a state line (up to the next blank, or the quoted text for text=).
inline std::string Field(const std::string& line, const std::string& key) {
  std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  if (line[at] == '"') {
    std::size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
  }
  return line.substr(at, line.find(' ', at) - at);
}

}  // namespace lvtest
