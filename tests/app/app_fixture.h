// The tray application's objects on the headless backend, in the test process: the module-wide
// objects, and a frame whose receiver, scan and dialog steps record that they ran and which menu
// flags were set at that moment.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_frame.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "tests/platform/ui/headless_fixture.h"

namespace lvtest {

// One entry of RecordingFrame's log. The text holds the step's name and its arguments, as in
// "StartReceiver(1)", so a test can compare a whole run as a list of strings.
struct StepCall {
  std::string step;
  MenuFlagSet flags;  // as the step found them
};

// The message handling of CMainFrame runs for real; only the steps it ends in are replaced, and
// each appends to calls instead of working. StartReceiver reports FALSE and StopReceiver TRUE
// whatever they are given.
class RecordingFrame : public CMainFrame {
 public:
  std::vector<StepCall> calls;

  std::vector<std::string> Steps() const {
    std::vector<std::string> names;
    for (const StepCall& c : calls) names.push_back(c.step);
    return names;
  }

  win::BOOL StartReceiver(int show) override {
    return Record("StartReceiver(" + std::to_string(show) + ")", win::FALSE);
  }
  win::BOOL StopReceiver(int show) override {
    return Record("StopReceiver(" + std::to_string(show) + ")", win::TRUE);
  }
  void StopForRestart(RestartMode mode) override {
    // The mode is logged as its number, so tests expect text such as "StopForRestart(0)".
    Record("StopForRestart(" + std::to_string(static_cast<int>(mode)) + ")");
  }
  win::LRESULT StartChannelScan(win::WPARAM w, win::LPARAM l) override {
    return Record("StartChannelScan(" + std::to_string(w) + "," + std::to_string(l) + ")", 0);
  }
  void RunDoubleClickProgram() override { Record("RunDoubleClickProgram"); }
  void CheckUpgrade() override { Record("CheckUpgrade"); }
  void RunUpgrade() override { Record("RunUpgrade"); }
  void RunQualityMeter() override { Record("RunQualityMeter"); }
  void RunSignalSource() override { Record("RunSignalSource"); }
  void RunSettingsDialog() override { Record("RunSettingsDialog"); }
  void RunStatisticsDialog() override { Record("RunStatisticsDialog"); }
  void RunSelectBroadcasterDialog() override { Record("RunSelectBroadcasterDialog"); }
  void RunAboutDialog() override { Record("RunAboutDialog"); }
  void OnReinitTimer() override { Record("OnReinitTimer"); }
  void OnRetryTimer() override { Record("OnRetryTimer"); }
  win::BOOL QueryEndSession(win::LPARAM lParam) override {
    return Record("QueryEndSession(" + std::to_string(lParam) + ")", win::TRUE);
  }

 private:
  // T defaults to int so that the void steps can pass the text alone and drop the result.
  template <class T = int>
  T Record(const std::string& step, T result = T{}) {
    // The flags are copied now, because the caller may put them back as soon as the step returns.
    calls.push_back({step, TheMenuEnableState().Save()});
    return result;
  }
};

class TrayTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // Module-wide state starts as at program start in every test, also when the whole binary runs
    // in one process.
    TheMenuEnableState().Restore(MenuFlagSet{});
    ShowScanProgress = false;
    LastIconId = 0;
    module_ = std::make_unique<CTrayModule>();
  }
  void TearDown() override {
    // The frame goes before the module, the reverse of the order in which they were made.
    frame_.reset();
    module_.reset();
  }
  // Creates the frame as the application does.
  RecordingFrame& CreateFrame() {
    frame_ = std::make_unique<RecordingFrame>();
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a reference cannot do.
    EXPECT_TRUE(frame_->LoadFrame(IDR_MAINFRAME));
    return *frame_;
  }
  static std::vector<std::string> Tray() { return StateLines("tray"); }
  static std::vector<std::string> Boxes() { return StateLines("boxes"); }
  // Splits the described state at its newlines. A closing newline adds no empty line: "a\nb\n"
  // gives "a" and "b", as start is then 4, the size of the text.
  static std::vector<std::string> StateLines(const std::string& what) {
    std::vector<std::string> lines;
    std::string text = platform::ui::DescribeState(what);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // A last line without a newline runs to the end of the text; start then passes the size and
      // the loop ends.
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  std::unique_ptr<CTrayModule> module_;
  std::unique_ptr<RecordingFrame> frame_;
};

// Names the flags one by one, so a flag added to MenuFlagSet must be added here too, or
// AllFlags(true) leaves it at its default.
inline MenuFlagSet AllFlags(bool on) {
  MenuFlagSet s;
  s.StartEnabled = s.StopEnabled = s.SettingsEnabled = s.UpgradeEnabled = s.ScanEnabled =
      s.StatisticsEnabled = s.QualityMeterEnabled = s.SignalSourceEnabled =
          s.SelectBroadcasterEnabled = s.AboutEnabled = on;
  return s;
}

}  // namespace lvtest
