// What the dialog tests share: the tray module and a frame (never created as a window, so its
// dialogs have no owner), the stand-in receiver with this process registered with its client
// library as the controller, and readings of what the dialogs show.
#pragma once

#include <memory>
#include <string>

#include "app/main_frame.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace lvtest {

// No scan of its own at start; the counters grow each second by one file received, two lost and
// 100 stream units.
constexpr const char* kCountingReceiver =
    "[Scan]\nAutoScan = 0\n[Counters]\nUpdateMs = 1000\nStreamBytesPerUpdate = 40300\n"
    "FilesReceivedPerUpdate = 1\nFilesLostPerUpdate = 2\nBitErrorRate = 0.00025\n";

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The window framework's backend the dialogs show on ("headless", or "qt" on a display).
  virtual const char* UiBackend() const { return "headless"; }

  // Launches the stand-in and registers as the controller does (NotificationHandle); false when
  // either failed.
  bool StartReceiver(const std::string& settings = kCountingReceiver);

  ReceiverInstall install_;
  std::unique_ptr<CTrayModule> module_;
  std::unique_ptr<CMainFrame> frame_;
  bool receiver_started_ = false;
};

// The text of control `control` of dialog `dialog` as the control socket shows it, unescaped.
std::string ControlText(HeadlessClient& client, const std::string& dialog, int control);
// The data line of control `control` of dialog `dialog`.
std::string ControlLine(HeadlessClient& client, const std::string& dialog, int control);

// The name of a parameterised case: its `name` field.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Every menu flag false, as a menu hold leaves them.
inline MenuFlagSet AllFlagsOff() {
  return MenuFlagSet{};
}

}  // namespace lvtest
