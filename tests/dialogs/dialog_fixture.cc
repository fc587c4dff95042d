/*
 * Puts process-wide state into a known condition around each dialog test and reads controls back
 * over the control socket. SetUp starts the backend before it creates the module and then the
 * frame, and TearDown destroys those two in reverse. StartReceiver leaves its registration in
 * NotificationHandle, which TearDown gives up before it asks the receiver to close. The library
 * override, the menu flags and SignalSourceAllowed outlive a fixture, so both ends reset them.
 */
#include "tests/dialogs/dialog_fixture.h"

#include <stdlib.h>

#include "command/receiver_commands.h"
#include "receiver/library/receiver_library.h"
#include "receiver/receiver_notifications.h"

namespace lvtest {

void DialogTest::SetUp() {
  setenv("LUMIVOX_UI", UiBackend(), 1);
  // The control socket drives the dialogs on every backend.
  setenv("LUMIVOX_UI_CONTROL", "1", 1);
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  std::string error;
  ASSERT_TRUE(platform::ui::StartBackend(&error)) << error;
  SetReceiverLibrary(nullptr);
  TheMenuEnableState().ClearAll();
  SignalSourceAllowed = false;
  module_ = std::make_unique<CTrayModule>();
  frame_ = std::make_unique<CMainFrame>();
}

void DialogTest::TearDown() {
  // The exchange empties the shared handle before the unregistration, so later readers find null
  // instead of a handle on its way out.
  if (LVOX_HANDLE handle = NotificationHandle.exchange(nullptr)) {
    std::uint32_t status = 0;
    LinkedReceiverLibrary().DRUnregister(handle, &status);
  }
  SetReceiverLibrary(nullptr);
  if (receiver_started_) {
    // An ordered close, so that the next test's receiver finds its endpoint free.
    win::DWORD status = 0;
    RequestReceiverClose(1, &status);
    install_.WaitForExit();
    receiver_started_ = false;
  }
  frame_.reset();
  module_.reset();
  TheMenuEnableState().ClearAll();
  SignalSourceAllowed = false;
}

bool DialogTest::StartReceiver(const std::string& settings) {
  install_.WriteSettings(settings);
  win::DWORD pid = 0;
  if (LaunchReceiver(&pid) == 0) {
    ADD_FAILURE() << "the receiver did not start";
    return false;
  }
  install_.Adopt(pid);
  // Set before registration, so TearDown still closes the receiver when DRRegister fails.
  receiver_started_ = true;
  std::uint32_t status = 0;
  NotificationHandle = LinkedReceiverLibrary().DRRegister(kControllerClientId, &status);
  EXPECT_NE(NotificationHandle.load(), nullptr) << "DRRegister: status " << status;
  return NotificationHandle.load() != nullptr;
}

std::string ControlLine(HeadlessClient& client, const std::string& dialog, int control) {
  // The space after the number keeps control 100 from matching the line of control 1002.
  return Line(client.Send("dialog " + dialog), "control " + std::to_string(control) + " ");
}

std::string ControlText(HeadlessClient& client, const std::string& dialog, int control) {
  const std::string line = ControlLine(client, dialog, control);
  const std::size_t at = line.find(" text=\"");
  if (at == std::string::npos) return "";
  std::string text;
  for (std::size_t i = at + 7; i < line.size() && line[i] != '"'; ++i) {
    // A backslash that ends the line has nothing to escape and is kept as it is.
    if (line[i] != '\\' || i + 1 >= line.size()) {
      text += line[i];
      continue;
    }
    switch (line[++i]) {
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      default:
        text += line[i];
    }
  }
  return text;
}

}  // namespace lvtest
