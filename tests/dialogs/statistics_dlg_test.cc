// The reception statistics dialog: the blocks of readings from the real stand-in receiver, a
// counter that cannot be read, the refresh rate the slider sets and a refused timer, the cut of a
// long text, the date and time line, and the menu flags it gives back.
#include "dialogs/statistics_dlg.h"

#include <stdlib.h>

#include <regex>

#include "platform/clock.h"
#include "platform/date_time/date_time.h"
#include "receiver/library/receiver_library.h"
#include "tests/dialogs/dialog_fixture.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;

// Evaluated with the other namespace-scope objects, ahead of the tests; the fixture's SetUp stops
// when it is false.
const bool kTimeScaled = lvtest::ScaleTestTime();

constexpr int kText = 1031;
constexpr int kSlider = 1032;

// The readings stay text, because a counter that could not be read stands as "N/A" where its
// number would be.
struct Block {
  std::string date, time, ber, received, lost, stream;
};

// The blocks of a text made of nothing but whole blocks, the top one first; an empty list when the
// text holds anything else.
std::vector<Block> Blocks(const std::string& text) {
  // The groups come in the order of the members of Block, which is filled from them by position.
  // \S+ takes a number as well as "N/A".
  static const std::regex kBlock(
      "(\\d\\d/\\d\\d/\\d\\d)  (\\d\\d:\\d\\d:\\d\\d)\r\nBit Error Rate\t\t: (\\S+)\r\n"
      "Number of Files Received: (\\S+)\r\nNumber of Files Lost\t: (\\S+)\r\n"
      "Stream Bytes Received\t: (\\S+)\r\n");
  std::vector<Block> blocks;
  auto begin = text.cbegin();
  std::smatch match;
  while (begin != text.cend()) {
    // The match must start exactly at the current position. A plain search would skip stray text
    // between two blocks and hide it; here it makes the whole result empty.
    if (!std::regex_search(begin, text.cend(), match, kBlock,
                           std::regex_constants::match_continuous)) {
      return {};
    }
    blocks.push_back({match[1], match[2], match[3], match[4], match[5], match[6]});
    begin = match[0].second;
  }
  return blocks;
}

// The handle follows the seven characters of "dialog " in hexadecimal, and the conversion stops at
// the first character that is not a hex digit. A line of seven characters or fewer holds no handle
// and fails the test.
win::HWND DialogHandle(HeadlessClient& client) {
  const std::string line = Line(client.Send("dialogs"), "dialog ");
  if (line.size() <= 7) {
    ADD_FAILURE() << "no dialog is open";
    return nullptr;
  }
  return reinterpret_cast<win::HWND>(std::stoull(line.substr(7), nullptr, 16));
}

// The period of the dialog's refresh timer in milliseconds, or no value while that timer is not
// running.
std::optional<std::uint64_t> RefreshPeriod(win::HWND dialog) {
  return platform::ui::TimerPeriod(dialog, CStatisticsDlg::kRefreshTimerId);
}

// Counters that stand still, for what does not need the receiver's own.
struct FixedCounters {
  std::uint32_t stream_bytes = 40300;
  std::uint32_t files_lost = 2;
  std::uint32_t files_received = 7;
  float bit_error_rate = 0.00025f;
};
// Global because the library's entries are plain function pointers, which cannot carry an object
// with them. The fixture's SetUp restores the defaults before each test.
FixedCounters g_counters;

// The fixed readers ignore the handle, so they work without a registered receiver. The comma
// stores the reading and then returns 1 for success.
std::int32_t FixedStreamBytes(LVOX_HANDLE, std::uint32_t* v) {
  return *v = g_counters.stream_bytes, 1;
}
std::int32_t FixedFilesLost(LVOX_HANDLE, std::uint32_t* v) {
  return *v = g_counters.files_lost, 1;
}
std::int32_t FixedFilesReceived(LVOX_HANDLE, std::uint32_t* v) {
  return *v = g_counters.files_received, 1;
}
std::int32_t FixedBitErrorRate(LVOX_HANDLE, float* v) {
  return *v = g_counters.bit_error_rate, 1;
}
// Returns 0 for failure and leaves the output as it was, so a dialog that ignored the result would
// show a value nobody had supplied.
std::int32_t RefusedCount(LVOX_HANDLE, std::uint32_t*) {
  return 0;
}
std::int32_t RefusedRate(LVOX_HANDLE, float*) {
  return 0;
}

class StatisticsDialogTest : public lvtest::DialogTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    DialogTest::SetUp();
    // Gives the date and time the plain digit form that the pattern in Blocks expects, whatever
    // locale the machine uses.
    setenv("LC_TIME", "C", 1);
    g_counters = FixedCounters{};
  }
  void TearDown() override {
    DialogTest::TearDown();
    // A failure that was armed but not used up would hit the next test, so both counts go back to
    // 0.
    platform::InjectDateTimeFailures("GetDateFormatA", 0);
    platform::InjectDateTimeFailures("GetTimeFormatA", 0);
  }
  // The library with the counters of g_counters.
  void UseFixedCounters() {
    // Starts from the linked table, so the entries not replaced below keep working. The table is a
    // member because its address is handed out; TearDown withdraws the override before the fixture
    // is destroyed.
    library_ = LinkedReceiverLibrary();
    library_.DRGlobalStatusGetNoStreamByteRcvd = &FixedStreamBytes;
    library_.DRGlobalStatusGetNoFileLost = &FixedFilesLost;
    library_.DRGlobalStatusGetNoFileRcvd = &FixedFilesReceived;
    library_.DRGlobalStatusGetBER = &FixedBitErrorRate;
    SetReceiverLibrary(&library_);
  }
  // Opens the dialog as the menu command does, with `script` playing the user.
  void RunDialog(const std::function<void(HeadlessClient&)>& script) {
    // Created first, since OnStatistics returns only after the script has closed the dialog.
    Driver driver(script);
    frame_->OnStatistics();
  }
  ReceiverLibrary library_{};
};

// Follows the first two blocks by their distance from the end of the list, which does not change
// when further blocks arrive on top.
TEST_F(StatisticsDialogTest, OneBlockAtOpeningAndTheNextOnTopFiveSecondsLater) {
  ASSERT_TRUE(StartReceiver());
  RunningMenuSet();
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    const std::string slider = lvtest::ControlLine(client, "143", kSlider);
    EXPECT_NE(slider.find("range=0,50 pos=50 tics=5"), std::string::npos) << slider;
    // Each slider step stands for 100 ms, so position 50 means 5000 ms.
    EXPECT_EQ(RefreshPeriod(DialogHandle(client)), 5000u);
    // The opening block is the oldest one (on a busy machine the next may already be there).
    const std::vector<Block> opening = Blocks(lvtest::ControlText(client, "143", kText));
    ASSERT_GE(opening.size(), 1u) << lvtest::ControlText(client, "143", kText);
    const Block first = opening.back();
    EXPECT_EQ(first.ber, "2.5E-004") << "the stand-in's rate";

    std::vector<Block> blocks;
    ASSERT_TRUE(lvtest::Eventually([&] {
      blocks = Blocks(lvtest::ControlText(client, "143", kText));
      return blocks.size() >= 2;
    }));
    const Block& oldest = blocks[blocks.size() - 1];
    // With three blocks the oldest has index 2 and the second one index 1. Index 0 might already
    // be a third reading.
    const Block& second = blocks[blocks.size() - 2];
    EXPECT_EQ(oldest.received, first.received) << "the first block stays below as it was";
    EXPECT_EQ(oldest.stream, first.stream);
    // The counters grow every second: the newer readings, on top, are the larger ones.
    EXPECT_GT(std::stoul(second.received), std::stoul(oldest.received));
    EXPECT_GT(std::stoul(second.lost), std::stoul(oldest.lost));
    EXPECT_GT(std::stoul(second.stream), std::stoul(oldest.stream));
    Expect(client, "press 143 1");
  });
  EXPECT_TRUE(TheMenuEnableState().StatisticsEnabled);
  EXPECT_TRUE(TheMenuEnableState().StopEnabled);
}

struct FailingCounterCase {
  const char* name;
  // Which call fails: 0 stream bytes, 1 files lost, 2 files received, 3 bit error rate.
  int call;
};

class FailingCounterTest : public StatisticsDialogTest,
                           public ::testing::WithParamInterface<FailingCounterCase> {};

TEST_P(FailingCounterTest, ShowsNotAvailableOnItsLineOnly) {
  ASSERT_TRUE(StartReceiver());
  // A copy of the real table with one entry replaced: the other three readings still come from the
  // running receiver.
  library_ = LinkedReceiverLibrary();
  switch (GetParam().call) {
    case 0:
      library_.DRGlobalStatusGetNoStreamByteRcvd = &RefusedCount;
      break;
    case 1:
      library_.DRGlobalStatusGetNoFileLost = &RefusedCount;
      break;
    case 2:
      library_.DRGlobalStatusGetNoFileRcvd = &RefusedCount;
      break;
    default:
      library_.DRGlobalStatusGetBER = &RefusedRate;
      break;
  }
  SetReceiverLibrary(&library_);
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    const std::vector<Block> blocks = Blocks(lvtest::ControlText(client, "143", kText));
    ASSERT_GE(blocks.size(), 1u);
    // Arranged by call number, not by the order in which the lines stand in the dialog.
    const std::string lines[] = {blocks[0].stream, blocks[0].lost, blocks[0].received,
                                 blocks[0].ber};
    for (int i = 0; i < 4; ++i) {
      if (i == GetParam().call) {
        EXPECT_EQ(lines[i], "N/A");
      } else {
        // Accepts a count such as 40300 and a rate such as 2.5E-004, but not "N/A".
        EXPECT_TRUE(std::regex_match(lines[i], std::regex("[0-9][0-9.E+-]*"))) << lines[i];
      }
    }
    Expect(client, "key 143 esc");
  });
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCounterTest,
                         ::testing::Values(FailingCounterCase{"StreamBytes", 0},
                                           FailingCounterCase{"FilesLost", 1},
                                           FailingCounterCase{"FilesReceived", 2},
                                           FailingCounterCase{"BitErrorRate", 3}),
                         lvtest::CaseName<FailingCounterCase>);

TEST_F(StatisticsDialogTest, CountsOfTwoToTheThirtyFirstAndMoreShowUnsigned) {
  // In the order stream bytes, files lost, files received, rate. Read as signed 32-bit numbers the
  // three counts would show as -1, -2147483648 and -1294967296.
  g_counters = {0xFFFFFFFFu, 0x80000000u, 3000000000u, 0.0f};
  UseFixedCounters();
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    const std::vector<Block> blocks = Blocks(lvtest::ControlText(client, "143", kText));
    ASSERT_GE(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].stream, "4294967295");
    EXPECT_EQ(blocks[0].lost, "2147483648");
    EXPECT_EQ(blocks[0].received, "3000000000");
    EXPECT_EQ(blocks[0].ber, "0.0E+000");
    Expect(client, "press 143 1");
  });
}

TEST_F(StatisticsDialogTest, OnlyTheEndOfASliderActionSetsTheRate) {
  UseFixedCounters();
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    const win::HWND dialog = DialogHandle(client);
    // The thumb on its way: the position changes, the rate does not.
    auto* slider =
        static_cast<win::CSliderCtrl*>(win::CWnd::FromHandle(dialog)->GetDlgItem(kSlider));
    slider->SetPos(20);
    // Sent by hand, because the control socket's "set" also ends the action. Had this tracking
    // message been obeyed, position 20 would have given a period of 2000 ms.
    win::SendMessageA(dialog, win::WM_HSCROLL, win::MAKEWPARAM(win::TB_THUMBTRACK, 20),
                      reinterpret_cast<win::LPARAM>(slider->m_hWnd));
    EXPECT_EQ(RefreshPeriod(dialog), 5000u);

    Expect(client, "set 143 1032 10");
    EXPECT_EQ(RefreshPeriod(dialog), 1000u);
    Expect(client, "set 143 1032 0");
    EXPECT_EQ(RefreshPeriod(dialog), std::nullopt) << "position 0 stops the refresh";
    const std::string stopped = lvtest::ControlText(client, "143", kText);
    // Eight seconds of the dialog's own clock, whatever its pace: refreshes at the former rate
    // would have come.
    win::Sleep(8000);
    EXPECT_EQ(lvtest::ControlText(client, "143", kText), stopped);

    // The count is taken while the refresh is stopped, so one further block can only come from the
    // timer that the next command starts.
    const std::size_t before = Blocks(stopped).size();
    Expect(client, "set 143 1032 25");
    EXPECT_EQ(RefreshPeriod(dialog), 2500u);
    EXPECT_TRUE(lvtest::Eventually(
        [&] { return Blocks(lvtest::ControlText(client, "143", kText)).size() == before + 1; }));
    Expect(client, "press 143 1");
  });
}

// After the refusal the slider and the timer have to agree: position 0 and no timer, not even the
// earlier one of 5000 ms.
TEST_F(StatisticsDialogTest, ARefusedTimerPutsTheSliderToZeroUntilItMovesAgain) {
  UseFixedCounters();
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    const win::HWND dialog = DialogHandle(client);
    // One failure only, so that the move to 30 further down gets its timer.
    platform::ui::InjectFailures("SetTimer", 1);
    Expect(client, "set 143 1032 20");
    const std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find("type=0x41010 "), std::string::npos) << box;
    EXPECT_NE(box.find("caption=\"Unable To Create Timer\""), std::string::npos) << box;
    EXPECT_NE(box.find("text=\"Unable to create a system timer."), std::string::npos) << box;
    // Compares four characters of the dialog's handle with the box's owner, to show that the box
    // belongs to this dialog.
    EXPECT_NE(box.find("owner=" + Line(client.Send("dialogs"), "dialog ").substr(7, 4)),
              std::string::npos)
        << box;
    Expect(client, "answer top ok");
    EXPECT_NE(lvtest::ControlLine(client, "143", kSlider).find(" pos=0 "), std::string::npos);
    EXPECT_EQ(RefreshPeriod(dialog), std::nullopt);
    Expect(client, "set 143 1032 30");
    EXPECT_EQ(RefreshPeriod(dialog), 3000u);
    Expect(client, "press 143 1");
  });
}

TEST_F(StatisticsDialogTest, ATimerRefusedAtOpeningLeavesOneBlockAndTheSliderAtZero) {
  UseFixedCounters();
  // Armed before the dialog exists, because the first timer is requested while it opens. For the
  // same reason the script waits for the box first and for the dialog only after answering it.
  platform::ui::InjectFailures("SetTimer", 1);
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait box");
    EXPECT_NE(Line(Expect(client, "boxes"), "box ").find("Unable To Create Timer"),
              std::string::npos);
    Expect(client, "answer top ok");
    Expect(client, "wait dialog 143");
    EXPECT_NE(lvtest::ControlLine(client, "143", kSlider).find(" pos=0 "), std::string::npos);
    EXPECT_EQ(RefreshPeriod(DialogHandle(client)), std::nullopt);
    // Exactly one block can be demanded here, since no timer is running to add another.
    EXPECT_EQ(Blocks(lvtest::ControlText(client, "143", kText)).size(), 1u);
    Expect(client, "press 143 1");
  });
}

// A dialog that opens with `length` characters of older text already there.
class PrefilledStatisticsDlg : public CStatisticsDlg {
 public:
  explicit PrefilledStatisticsDlg(std::size_t length) {
    // Steps of 7 through 26 letters give a, h, o, v, c and repeat only after 26 characters, so
    // text cut one character off would not compare equal. With no digits or line breaks it cannot
    // pass for a block either.
    for (std::size_t i = 0; i < length; ++i) m_older += static_cast<char>('a' + (i * 7) % 26);
  }
  // The block of the opening alone: no later refresh comes.
  win::BOOL OnInitDialog() override {
    // Set before the base class runs, because the opening block is put on top of whatever the
    // member holds.
    m_strStatistics = m_older;
    const win::BOOL result = CStatisticsDlg::OnInitDialog();
    // Stopped inside the handler, before the dialog gets to its ordinary message loop, so the text
    // stays at one new block for the comparison.
    KillTimer(kRefreshTimerId);
    return result;
  }
  std::string m_older;
};

// The length of the older text and how many of its characters must remain under the new block.
struct CutCase {
  std::size_t length;
  std::size_t kept;
};

class CutTest : public StatisticsDialogTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTest, ALongTextIsCutToItsNewestPartBeforeTheNextBlock) {
  UseFixedCounters();
  PrefilledStatisticsDlg dialog(GetParam().length);
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    const std::string text = dialog.GetDlgItem(kText)->GetWindowText();
    const std::size_t kept = GetParam().kept;
    ASSERT_GT(text.size(), kept);
    // Everything but the last kept characters must be one whole block. If the cut left one
    // character too many, a letter would follow the block and Blocks would return nothing; with
    // one too few, the block would lack its end.
    const std::string block = text.substr(0, text.size() - kept);
    EXPECT_EQ(Blocks(block).size(), 1u) << "one new block on top";
    // New blocks go on top, so the newest part of the older text is its beginning, and that is
    // what has to remain.
    EXPECT_EQ(text.substr(block.size()), dialog.m_older.substr(0, kept)) << "the oldest part goes";
    Expect(client, "key 143 esc");
  });
  dialog.DoModal();
}

// 19999 characters stay whole, while 20000 reach the limit and drop to 10000. 25000 also drop to
// 10000, which shows a fixed remainder and not a half.
INSTANTIATE_TEST_SUITE_P(Lengths, CutTest,
                         ::testing::Values(CutCase{19999, 19999}, CutCase{20000, 10000},
                                           CutCase{25000, 10000}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return "Length" + std::to_string(info.param.length);
                         });

struct FirstLineCase {
  const char* name;
  const char* failing;  // the formatting call that fails, or ""
  const char* pattern;  // what the text starts with
};

class FirstLineTest : public StatisticsDialogTest,
                      public ::testing::WithParamInterface<FirstLineCase> {};

TEST_P(FirstLineTest, ADateOrTimeThatCannotBeFormattedIsLeftOut) {
  UseFixedCounters();
  // One failure, armed before the dialog opens, so it falls on the opening block.
  platform::InjectDateTimeFailures(GetParam().failing, 1);
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    const std::string text = lvtest::ControlText(client, "143", kText);
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string("^") + GetParam().pattern))) << text;
    Expect(client, "press 143 1");
  });
}

// The two spaces belong to the date and the line break to the time. Without a date the line starts
// at the hour; without a time the spaces stay and "Bit Error Rate" follows on the same line.
INSTANTIATE_TEST_SUITE_P(
    Formats, FirstLineTest,
    ::testing::Values(
        FirstLineCase{"DateAndTime", "", "\\d\\d/\\d\\d/\\d\\d  \\d\\d:\\d\\d:\\d\\d\r\nBit Error"},
        FirstLineCase{"NoDate", "GetDateFormatA", "\\d\\d:\\d\\d:\\d\\d\r\nBit Error"},
        FirstLineCase{"NoTime", "GetTimeFormatA", "\\d\\d/\\d\\d/\\d\\d  Bit Error Rate\t\t: "}),
    lvtest::CaseName<FirstLineCase>);

struct CloseCase {
  const char* name;
  const char* how;  // the control-socket command that closes the dialog
  // The flag that something else holds cleared (a scan, another dialog), or none.
  MenuFlag MenuEnableState::*held;
  bool signal_source_allowed;
  bool stop_after;
};

class CloseTest : public StatisticsDialogTest, public ::testing::WithParamInterface<CloseCase> {};

// Opening clears both Statistics and Stop. Closing gives Statistics back in each case, but Stop
// only when no other flag shows that something else holds the menu.
TEST_P(CloseTest, OkAndCancelGiveStopBackOnlyWhenNothingElseHoldsTheMenu) {
  const CloseCase& c = GetParam();
  UseFixedCounters();
  SignalSourceAllowed = c.signal_source_allowed;
  RunningMenuSet();
  MenuEnableState& flags = TheMenuEnableState();
  // Set after RunningMenuSet, so the flag is on whatever that call made of it, and a case may then
  // clear it as its held flag.
  flags.SignalSourceEnabled = true;
  if (c.held != nullptr) flags.*c.held = false;
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    EXPECT_FALSE(flags.StatisticsEnabled);
    EXPECT_FALSE(flags.StopEnabled);
    Expect(client, c.how);
  });
  EXPECT_TRUE(flags.StatisticsEnabled);
  EXPECT_EQ(flags.StopEnabled, c.stop_after);
}

using M = MenuEnableState;
// The last two cases clear the same flag and differ in SignalSourceAllowed. When the source is
// allowed, a cleared flag means that something holds it, and Stop stays off; when it is not,
// cleared is its normal state and Stop returns.
INSTANTIATE_TEST_SUITE_P(
    Menus, CloseTest,
    ::testing::Values(
        CloseCase{"OkWhileRunning", "press 143 1", nullptr, true, true},
        CloseCase{"EscWhileRunning", "key 143 esc", nullptr, true, true},
        CloseCase{"OkDuringAScan", "press 143 1", &M::ScanEnabled, false, false},
        CloseCase{"EscDuringAScan", "key 143 esc", &M::ScanEnabled, false, false},
        CloseCase{"SettingsHeld", "press 143 1", &M::SettingsEnabled, false, false},
        CloseCase{"SelectBroadcasterHeld", "press 143 1", &M::SelectBroadcasterEnabled, false,
                  false},
        CloseCase{"QualityMeterHeld", "press 143 1", &M::QualityMeterEnabled, false, false},
        CloseCase{"AboutHeld", "press 143 1", &M::AboutEnabled, false, false},
        CloseCase{"SignalSourceHeld", "press 143 1", &M::SignalSourceEnabled, true, false},
        CloseCase{"SignalSourceNotAllowed", "press 143 1", &M::SignalSourceEnabled, false, true}),
    lvtest::CaseName<CloseCase>);

struct RateCase {
  const char* name;
  float rate;
  const char* text;
};

class BitErrorRateTest : public ::testing::TestWithParam<RateCase> {};

// The exponent has three digits, where printf would write two for small powers: 2.5E-004 instead
// of 2.5E-04.
TEST_P(BitErrorRateTest, OneDecimalAndAThreeDigitExponent) {
  EXPECT_EQ(FormatBitErrorRate(GetParam().rate), GetParam().text);
}

// 0.000999 is 9.99E-004, which rounds to 10.0 at one decimal, so the exponent has to move up to
// give 1.0E-003. 1e-40 lies below the smallest normal float and 3.4e38 close to the largest, which
// covers both ends of the type.
INSTANTIATE_TEST_SUITE_P(
    Rates, BitErrorRateTest,
    ::testing::Values(RateCase{"Typical", 0.00025f, "2.5E-004"}, RateCase{"Zero", 0.0f, "0.0E+000"},
                      RateCase{"One", 1.0f, "1.0E+000"},
                      RateCase{"RoundsUpIntoTheNextPower", 0.000999f, "1.0E-003"},
                      RateCase{"TwoDigitExponent", 1e-12f, "1.0E-012"},
                      RateCase{"Subnormal", 1e-40f, "1.0E-040"},
                      RateCase{"Largest", 3.4e38f, "3.4E+038"}),
    lvtest::CaseName<RateCase>);

}  // namespace
