// The real frame on the headless backend in the test process, driving the real LvoxRcvr.exe of a
// scratch installation. Only the steps of the channel scan and the broadcaster selection, which
// other subsystems own, are recorded in place of running; every receiver step runs for real.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "tests/hub/menu_flag_sets.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/receiver/receiver_test_support.h"

namespace lvtest {

class ReceiverFrame : public CMainFrame {
 public:
  win::LRESULT StartChannelScan(win::WPARAM wParam, win::LPARAM lParam) override;
  void RunSelectBroadcasterDialog() override;
  // Counted, then run as the frame runs it.
  void OnReinitTimer() override;

  std::vector<std::string> Steps() const;
  int ReinitTimerFirings() const { return reinitFirings_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
  int reinitFirings_ = 0;
};

// A message box as the control socket shows it, without its number.
struct SeenBox {
  std::string owner;
  std::string type;
  std::string caption;
  std::string text;
  friend bool operator==(const SeenBox&, const SeenBox&) = default;
};
void PrintTo(const SeenBox& box, std::ostream* out);
// The box of catalogue message `textId` as it should appear, owned by `owner` (null: none).
SeenBox CatalogueBox(win::UINT textId, win::HWND owner);

// Answers message boxes from the control socket as they open, in order: for each, `check` runs
// first (with the box open), then the box is answered with the next answer.
class BoxAnswerer {
 public:
  using Check = std::function<void(HeadlessClient&, const SeenBox&)>;
  explicit BoxAnswerer(std::vector<std::string> answers, Check check = {});
  ~BoxAnswerer();
  // Waits until every answer was given, and gives the boxes seen.
  std::vector<SeenBox> Seen();

 private:
  std::vector<SeenBox> seen_;
  std::unique_ptr<Driver> driver_;
};

class ReceiverFrameTest : public HeadlessTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the frame as the application does (its automatic start far away).
  ReceiverFrame& CreateFrame();
  // StartReceiver(1), which must succeed; the receiver is adopted by install_.
  void StartRunning(const std::string& settings = kQuietReceiver);

  // Runs the frame's messages until `done` holds (a hang guard of 30 s fails the test).
  void PumpUntil(const std::function<bool()>& done);

  static void SetText(const char* subkey, const char* name, const std::string& value);
  static void DeleteValue(const char* subkey, const char* name);
  static std::string IconLine();
  static bool CursorIsArrow();

  // Process ids of the receivers of this installation that run now.
  std::vector<win::DWORD> RunningReceivers() const;
  // Whether every receiver of this installation has ended (a guard of 30 s against a hang).
  bool ReceiversEnded() const;

  static constexpr const char* kQuietReceiver = "[Scan]\nAutoScan = 0\n";

  std::unique_ptr<CTrayModule> module_;
  std::unique_ptr<ReceiverInstall> install_;
  std::unique_ptr<ReceiverFrame> frame_;
};

}  // namespace lvtest
