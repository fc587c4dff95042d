// The tray icon's record: adds, modifies and removals as the shell sees them, the tooltip rules, an
// icon the shell lost or refused, and the icon id kept together with LastIconId across threads.
#include <thread>

#include "app/tray_icon.h"
#include "platform/ui/shell.h"
#include "tests/app/app_fixture.h"

namespace {

using lvtest::TrayTest;

class TrayIconTest : public TrayTest {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    ASSERT_TRUE(owner_.Create(nullptr, "owner"));
    icon().InitTrayIcon(130);
    icon().SetNotifyTarget(&owner_, WM_TRAY_NOTIFY);
  }
  void TearDown() override {
    icon().SetTrayIcon(0);
    TrayTest::TearDown();
  }
  static CTrayIcon& icon() { return TheTrayIcon(); }
  // The shell's one record, or "" when it shows none.
  static std::string Shown() {
    auto lines = Tray();
    if (lines.empty()) return "";
    EXPECT_EQ(lines.size(), 1u);
    std::string line = lines.front();
    return line.substr(line.find(" icon=") + 1);
  }
  win::CFrameWnd owner_;
};

struct IconSequence {
  const char* name;
  std::vector<int> ids;
  const char* shown;  // what the shell shows at the end
};

class IconSequenceTest : public TrayIconTest, public ::testing::WithParamInterface<IconSequence> {};

TEST_P(IconSequenceTest, TheShellShowsTheIconAndTooltipTheRulesGive) {
  for (int id : GetParam().ids) EXPECT_TRUE(icon().SetTrayIcon(id)) << id;
  EXPECT_EQ(Shown(), GetParam().shown);
  EXPECT_EQ(icon().CurrentIconId(), GetParam().ids.back());
  EXPECT_EQ(icon().IconShown(), GetParam().ids.back() != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IconSequenceTest,
    ::testing::Values(
        IconSequence{"StoppedHasNoTip", {129}, "icon=129 tip=\"\""},
        IconSequence{"RunningHasItsTip", {131}, "icon=131 tip=\"Lumivox Receiver Settings\""},
        IconSequence{
            "AModifyKeepsTheTip", {131, 129}, "icon=129 tip=\"Lumivox Receiver Settings\""},
        IconSequence{"ScanPhasesKeepTheTip",
                     {131, 175, 131, 175},
                     "icon=175 tip=\"Lumivox Receiver Settings\""},
        IconSequence{"AnIconAddedAnewWithoutStringHasNoTip", {131, 0, 129}, "icon=129 tip=\"\""},
        IconSequence{"RemovalLeavesNoIcon", {129, 0}, ""},
        IconSequence{"RemovingNothingSucceeds", {0, 0}, ""}),
    [](const ::testing::TestParamInfo<IconSequence>& info) {
      return std::string(info.param.name);
    });

TEST_F(TrayIconTest, ARemovalWithoutIconDoesNotCallTheShell) {
  ASSERT_TRUE(icon().SetTrayIcon(129));
  ASSERT_TRUE(icon().SetTrayIcon(0));
  // The shell would refuse the next call; a removal of nothing never reaches it.
  platform::ui::InjectFailures("Shell_NotifyIconA", 1);
  EXPECT_TRUE(icon().SetTrayIcon(0));
  EXPECT_FALSE(icon().SetTrayIcon(129)) << "the refusal was still pending for the next real call";
  EXPECT_EQ(Shown(), "");
}

class LostIconTest : public TrayIconTest, public ::testing::WithParamInterface<int> {};

TEST_P(LostIconTest, AnIconTheShellLostIsAddedAgainByTheNextCall) {
  ASSERT_TRUE(icon().SetTrayIcon(131));
  // The shell forgets the icon (its process restarted): our modify fails...
  win::NOTIFYICONDATAA lost = icon().Record();
  ASSERT_TRUE(win::Shell_NotifyIconA(win::NIM_DELETE, &lost));
  EXPECT_FALSE(icon().SetTrayIcon(129));
  EXPECT_FALSE(icon().IconShown());
  // ... and the next call, whatever its id, adds it anew.
  EXPECT_TRUE(icon().SetTrayIcon(GetParam()));
  EXPECT_EQ(Shown(), "icon=" + std::to_string(GetParam()) + " tip=\"" +
                         (GetParam() == 131 ? "Lumivox Receiver Settings" : "") + "\"");
}

TEST_P(LostIconTest, AModifyTheShellRefusedIsMadeGoodByTheNextCall) {
  ASSERT_TRUE(icon().SetTrayIcon(131));
  platform::ui::InjectFailures("Shell_NotifyIconA", 1);
  EXPECT_FALSE(icon().SetTrayIcon(175));
  EXPECT_FALSE(icon().IconShown());
  // The shell still shows the old picture; the next call must not be stuck on a failing add.
  EXPECT_TRUE(icon().SetTrayIcon(GetParam()));
  EXPECT_TRUE(icon().IconShown());
  EXPECT_EQ(Shown().rfind("icon=" + std::to_string(GetParam()) + " ", 0), 0u) << Shown();
}

INSTANTIATE_TEST_SUITE_P(AnyId, LostIconTest, ::testing::Values(129, 131, 175),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Icon" + std::to_string(info.param);
                         });

TEST_F(TrayIconTest, TheIconAndLastIconIdAgreeWhateverThreadsChangeThem) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      static const int kIds[] = {129, 131, 175, 0};
      for (int i = 0; i < 200; ++i) ShowTrayIcon(kIds[(t + i) % 4]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(LastIconId.load(), icon().CurrentIconId());
  std::string shown = Shown();
  if (LastIconId == 0) {
    EXPECT_EQ(shown, "");
  } else {
    EXPECT_EQ(shown.rfind("icon=" + std::to_string(LastIconId.load()) + " ", 0), 0u) << shown;
  }
}

}  // namespace
