/*
 * Runs a test's main frame against a scratch installation and turns what the user would see into
 * strings that tests can compare. SetUp puts the module state and registry values in place, then a
 * test calls CreateFrame and, if it needs a live receiver, StartRunning. While PumpUntil runs the
 * frame's messages, a BoxAnswerer script reads and answers message boxes over the control socket.
 * Boxes read there and boxes built from the catalogue share one text format, so plain equality
 * decides. TearDown takes the pieces down in a fixed order.
 */
#include "tests/receiver/receiver_frame_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tray_icon.h"
#include "hub/controller_state.h"
#include "hub/message_catalogue.h"
#include "platform/clock.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui_core.h"
#include "receiver/receiver_notifications.h"

namespace lvtest {
namespace {

// A timer of the test's own on the frame, so that the pump looks at its condition again while
// other threads change what it waits for.
constexpr win::UINT_PTR kPumpTimer = 77;
constexpr auto kHangGuard = std::chrono::seconds(30);

// Everything module-wide that the receiver steps write, as a fresh program has it.
void ResetModuleState() {
  UnregisterNotifications();
  // A test may have set a table that is a member of its own fixture, so TearDown has to replace
  // that pointer before the fixture is destroyed.
  SetReceiverLibrary(nullptr);
  ReceiverState = ReceiverStateValue::Stopped;
  TheMenuEnableState().ClearAll();
  SignalSourceAllowed = false;
  ShowScanProgress = false;
  ScanInProgress = false;
  LastIconId = 0;
  platform::ui::InjectFailures("MessageBoxA", 0);
  platform::ui::InjectFailures("SetTimer", 0);
}

// Returns the raw value after " key=", or "" if the key is absent. The leading space keeps a key
// from matching the tail of a longer one. Quoted values keep their quotes and escapes: caption="A
// B" yields "A B" with both quotes.
std::string Token(const std::string& line, const std::string& key) {
  std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  std::size_t end = at;
  if (line[at] == '"') {
    for (end = at + 1; end < line.size() && line[end] != '"'; ++end) {
      // Skips the escaped character, so that \" inside a value does not end it.
      if (line[end] == '\\') ++end;
    }
    ++end;
  } else {
    end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
  }
  return line.substr(at, end - at);
}

SeenBox ParseBox(const std::string& line) {
  return {Token(line, "owner"), Token(line, "type"), Token(line, "caption"), Token(line, "text")};
}

// Gives "" when the string cannot be loaded; CatalogueBox relies on that to report a missing text.
std::string LoadText(win::UINT id) {
  char text[500] = {};
  if (win::LoadStringA(win::AfxGetInstanceHandle(), id, text, sizeof text) <= 0) text[0] = '\0';
  return text;
}

}  // namespace

win::LRESULT ReceiverFrame::StartChannelScan(win::WPARAM wParam, win::LPARAM lParam) {
  std::lock_guard hold(mutex_);
  steps_.push_back("StartChannelScan(" + std::to_string(wParam) + "," + std::to_string(lParam) +
                   ")");
  return 0;
}

void ReceiverFrame::RunSelectBroadcasterDialog() {
  std::lock_guard hold(mutex_);
  steps_.push_back("RunSelectBroadcasterDialog");
}

void ReceiverFrame::OnReinitTimer() {
  ++reinitFirings_;
  CMainFrame::OnReinitTimer();
}

// Returns a copy made under the lock, so a caller can walk it while further steps are recorded.
std::vector<std::string> ReceiverFrame::Steps() const {
  std::lock_guard hold(mutex_);
  return steps_;
}

void PrintTo(const SeenBox& box, std::ostream* out) {
  *out << "owner=" << box.owner << " type=" << box.type << " caption=" << box.caption
       << " text=" << box.text;
}

// Builds the strings in the form ParseBox reads: a null owner becomes "0x0", a type of 0x30
// becomes "0x30", and the texts are quoted because Token keeps quotes. An unknown id fails the
// test and gives an empty box.
SeenBox CatalogueBox(win::UINT textId, win::HWND owner) {
  const CatalogueMessage* message = FindCatalogueMessage(textId);
  if (message == nullptr) {
    ADD_FAILURE() << textId << " is not in the catalogue";
    return {};
  }
  EXPECT_FALSE(LoadText(textId).empty()) << "no text for " << textId;
  char type[16];
  snprintf(type, sizeof type, "0x%X", message->type);
  char ownerText[32];
  snprintf(ownerText, sizeof ownerText, "0x%lx",
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(owner)));
  return {ownerText, type, platform::ui::Quote(LoadText(message->captionId)),
          platform::ui::Quote(LoadText(textId))};
}

// The script uses seen_, which is declared before driver_ and so exists when the driver starts. A
// failed wait ends the script early, leaving fewer boxes in Seen.
BoxAnswerer::BoxAnswerer(std::vector<std::string> answers, Check check)
    : driver_(std::make_unique<Driver>([this, answers, check](HeadlessClient& client) {
        for (const std::string& answer : answers) {
          if (!Expect(client, "wait box 30000").ok) return;
          HeadlessClient::Reply boxes = Expect(client, "boxes");
          std::vector<std::string> lines = HeadlessClient::Lines(boxes, "box ");
          if (lines.empty()) return;
          SeenBox box = ParseBox(lines.back());
          seen_.push_back(box);
          if (check) check(client, box);
          // Keeps the part before the owner, such as "box 3". The loop below adds a space before
          // comparing, so that "box 31" is not taken for the same box.
          const std::string number = lines.back().substr(0, lines.back().find(" owner="));
          Expect(client, "answer top " + answer);
          // The next box to look at is a new one, not this one on its way out.
          for (int i = 0; i < 3000; ++i) {
            std::vector<std::string> now = HeadlessClient::Lines(client.Send("boxes"), "box ");
            if (now.empty() || now.back().rfind(number + " ", 0) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
      })) {}

BoxAnswerer::~BoxAnswerer() {
  // The script writes to members of this object, so it must finish before they are destroyed.
  driver_->Join();
}

std::vector<SeenBox> BoxAnswerer::Seen() {
  driver_->Join();
  return seen_;
}

void ReceiverFrameTest::SetUp() {
  HeadlessTest::SetUp();
  ResetModuleState();
  module_ = std::make_unique<CTrayModule>();
  install_ = std::make_unique<ReceiverInstall>();
  install_->WriteSettings(kQuietReceiver);
  // The automatic start stays out of the tests' way.
  SetNumberItem("\\PLM", "StartupDelay", 4000000);
  SetNumberItem("\\PLM", "StopTimeOut", 1500);
  SetNumberItem("\\PLM", "DelayBetweenRetry", 300);
  SetNumberItem("\\PLRE", "PLEndChannelScan", 99);
  SetNumberItem("\\PLRE", "PLMinDiskSpace", 1);
  DeleteValue("\\PLM", "ReinitReceptionTime");
  SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", "TRUE");
  SetText("\\PLRE\\DCD_0", "PLTransportDllName", "TRANSCAS.DLL");
  std::filesystem::remove(install_->Dir() + "/CONFIG/brdcstr.cfg");
}

void ReceiverFrameTest::TearDown() {
  // The frame goes first, while the installation and module it was created after still exist; the
  // module outlives the state reset.
  frame_.reset();
  install_.reset();
  ResetModuleState();
  module_.reset();
  if (platform::FakeClock::Installed()) platform::FakeClock::Uninstall();
}

ReceiverFrame& ReceiverFrameTest::CreateFrame() {
  frame_ = std::make_unique<ReceiverFrame>();
  EXPECT_TRUE(frame_->LoadFrame(IDR_MAINFRAME));
  return *frame_;
}

// Needs CreateFrame first. A failed ASSERT returns from this helper only, so the calling test
// carries on.
void ReceiverFrameTest::StartRunning(const std::string& settings) {
  install_->WriteSettings(settings);
  ASSERT_TRUE(frame_->StartReceiver(1));
  ASSERT_EQ(ReceiverState, ReceiverStateValue::Running);
  std::vector<win::DWORD> receivers = RunningReceivers();
  ASSERT_EQ(receivers.size(), 1u);
  install_->Adopt(receivers.front());
}

void ReceiverFrameTest::PumpUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  bool timedOut = false;
  frame_->SetTimer(kPumpTimer, 100);
  platform::ui::RunModalLoop([&] {
    // The condition is tested before the clock, so one that holds at the last look still passes.
    if (done()) return true;
    timedOut = std::chrono::steady_clock::now() > give_up;
    return timedOut;
  });
  frame_->KillTimer(kPumpTimer);
  EXPECT_FALSE(timedOut) << "the condition did not come about";
}

void ReceiverFrameTest::SetText(const char* subkey, const char* name, const std::string& value) {
  SetTextItem(subkey, name, value);
}

void ReceiverFrameTest::DeleteValue(const char* subkey, const char* name) {
  DeleteItem(subkey, name);
}

std::string ReceiverFrameTest::IconLine() {
  std::string tray = platform::ui::DescribeState("tray");
  // The added space lets Token find "icon" even at the start of the line; only the first line of
  // the description is searched.
  return Token(" " + tray.substr(0, tray.find('\n')), "icon");
}

bool ReceiverFrameTest::CursorIsArrow() {
  return platform::ui::DescribeState("state").find("cursor arrow") != std::string::npos;
}

std::vector<win::DWORD> ReceiverFrameTest::RunningReceivers() const {
  return ReceiverProcesses(install_->Dir());
}

bool ReceiverFrameTest::ReceiversEnded() const {
  // A receiver that signalled its close may take a moment to leave the process table.
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (!RunningReceivers().empty()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace lvtest
