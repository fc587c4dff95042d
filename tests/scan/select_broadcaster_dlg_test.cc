// The Select Broadcaster dialog: the list it fills from the broadcaster table, the row the user
// chose last, the rewrite with that broadcaster first (in one step, so that a failure leaves the
// old table whole), the stop and start of a running receiver around it, and the flags it gives
// back.
#include "scan/select_broadcaster_dlg.h"

#include <filesystem>
#include <functional>

#include "hub/message_catalogue.h"
#include "platform/ui/ui_testing.h"
#include "tests/app/app_fixture.h"
#include "tests/scan/scan_fixture.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::Field;
using lvtest::HeadlessClient;
using lvtest::Line;
using Steps = std::vector<std::string>;

// What the receiver wrote, with a comment and a line that names no broadcaster among the entries.
constexpr const char* kScanTable =
    "# broadcasters found\r\nABC 12 1\r\nJUNK 5\r\nDEF 33 2\r\nGHI 12 3\r\n";
// Expected after row 1 is chosen from kScanTable: DEF moves to the front, ABC and GHI follow in
// their old order, and each keeps its id (2, 1, 3) instead of being renumbered. The comment and
// the JUNK line are gone, because the rewrite puts out the listed broadcasters and not the old
// text.
constexpr const char* kDefFirst = "DEF      33  2\r\nABC      12  1\r\nGHI      12  3\r\n";
// Expected after row 2 is chosen: GHI is on channel 12, and so is ABC, which is therefore dropped.
// DEF on channel 33 stays.
constexpr const char* kGhiFirst = "GHI      12  3\r\nDEF      33  2\r\n";

// Works on the real dialog, opened through the frame's own command, and compares the table's bytes
// and the saved menu flags afterwards.
class SelectBroadcasterTest : public lvtest::ScanTest {
 protected:
  // Opens the dialog as the menu command does; `user` plays the user until the dialog closes.
  void Run(std::function<void(HeadlessClient&)> user) {
    // The driver has to exist before the command is called: OnSelectBroadcaster comes back only
    // after the dialog has closed, so a user started later would never get to press anything.
    Driver driver([&](HeadlessClient& client) {
      // The dialog may not be up when the driver starts, so `user` gets its turn only once 169 is
      // open. A case where a box comes before the dialog can't use Run for this reason.
      Expect(client, lvtest::Wait("dialog 169"));
      user(client);
    });
    frame_->OnSelectBroadcaster();
  }
  // Sends one select command per entry, in order, where -1 means no row: {1, -1} selects row 1 and
  // then clears the selection. An empty vector sends nothing, as a user who goes straight to a
  // button.
  static void Select(HeadlessClient& client, const std::vector<int>& rows) {
    for (int row : rows) Expect(client, "select 169 1053 " + std::to_string(row));
  }
  // The flags expected once the dialog has closed with the receiver stopped: these three on, the
  // others as a new MenuFlagSet has them.
  static MenuFlagSet StoppedAfterwards() {
    MenuFlagSet flags;
    flags.StartEnabled = flags.SelectBroadcasterEnabled = flags.AboutEnabled = true;
    return flags;
  }
  // Built the other way round from StoppedAfterwards: everything on, then Start and Upgrade taken
  // off.
  static MenuFlagSet RunningAfterwards() {
    MenuFlagSet flags = lvtest::AllFlags(true);
    flags.StartEnabled = flags.UpgradeEnabled = false;
    return flags;
  }
};

// Of the five lines in kScanTable three become rows. The row number counts listed broadcasters,
// not lines, so DEF is row 1 although it stands on the fourth line, and its item data 2 is the
// last field of "DEF 33 2".
TEST_F(SelectBroadcasterTest, ListsTheTableInFileOrderWithTheIdsAsItemData) {
  WriteTable(kScanTable);
  Run([&](HeadlessClient& client) {
    auto shown = Expect(client, "dialog 169");
    std::string list = lvtest::ControlLine(shown, 1053);
    EXPECT_NE(list.find("columns=\"Broadcaster Acronym\":130,\"Broadcaster Channel\":130 rows=3"),
              std::string::npos)
        << list;
    EXPECT_EQ(HeadlessClient::Lines(shown, "row 1053 "),
              (std::vector<std::string>{"row 1053 0 data=1 selected=0 \"ABC\" \"12\"",
                                        "row 1053 1 data=2 selected=0 \"DEF\" \"33\"",
                                        "row 1053 2 data=3 selected=0 \"GHI\" \"12\""}));
    // Esc leaves without a choice, so the file has to match to the byte, with the comment and the
    // JUNK line still in it.
    Expect(client, "key 169 esc");
  });
  EXPECT_EQ(TableBytes(), kScanTable);
  EXPECT_EQ(TheMenuEnableState().Save(), StoppedAfterwards());
}

// A table the receiver left empty, or with nothing but comments and lines that name no
// broadcaster: nothing to choose, and OK leaves the file as it is.
TEST_F(SelectBroadcasterTest, ATableWithoutBroadcastersListsNothingAndOkLeavesIt) {
  // "ABC 70000 1" has the same three fields as a good entry, but 70000 is more than 16 bits can
  // hold (65535), and the line must not be listed either.
  for (const char* table : {"", "# none found\r\nJUNK\r\n\r\nABC 70000 1\r\n"}) {
    WriteTable(table);
    Run([&](HeadlessClient& client) {
      EXPECT_EQ(Field(lvtest::ControlLine(Expect(client, "dialog 169"), 1053), "rows"), "0");
      // A table that is there but names nobody is no error and opens no box, unlike the missing
      // table in EmptyListTest.
      EXPECT_TRUE(HeadlessClient::Lines(Expect(client, "boxes"), "box ").empty());
      Expect(client, "select 169 1053 -1");
      Expect(client, "press 169 1");
    });
    EXPECT_EQ(TableBytes(), table);
  }
}

// The filling stops at the row that fails instead of going on to the next broadcaster, so the list
// stays empty although the table names three. OK then has no choice to act on and keeps the file.
TEST_F(SelectBroadcasterTest, ARowThatCannotBeInsertedEndsTheFillingSilently) {
  WriteTable(kScanTable);
  platform::ui::InjectFailures("InsertItem", 1);
  Run([&](HeadlessClient& client) {
    EXPECT_EQ(Field(lvtest::ControlLine(Expect(client, "dialog 169"), 1053), "rows"), "0");
    EXPECT_TRUE(HeadlessClient::Lines(Expect(client, "boxes"), "box ").empty());
    Expect(client, "press 169 1");
  });
  // Takes the injected failure back, since it is not tied to the fixture and TearDown does not
  // clear it.
  platform::ui::InjectFailures("InsertItem", 0);
  EXPECT_EQ(TableBytes(), kScanTable);
}

// One user's clicks before OK and the table they must lead to. `selections` goes to Select as it
// stands, so the order of its entries matters.
struct ChoiceCase {
  const char* name;
  std::vector<int> selections;
  const char* table;  // afterwards; null: untouched
};

class StoppedChoiceTest : public SelectBroadcasterTest,
                          public testing::WithParamInterface<ChoiceCase> {};

// ScanTest's SetUp leaves the receiver stopped, so there is nothing to interrupt and no reason to
// ask. The empty `steps` shows that the frame was told neither to stop nor to start a receiver.
TEST_P(StoppedChoiceTest, OkRewritesAtOnceWithoutAQuestion) {
  WriteTable(kScanTable);
  Run([&](HeadlessClient& client) {
    Select(client, GetParam().selections);
    Expect(client, "press 169 1");
    EXPECT_TRUE(HeadlessClient::Lines(Expect(client, "boxes"), "box ").empty());
  });
  EXPECT_EQ(TableBytes(), GetParam().table != nullptr ? GetParam().table : kScanTable);
  // The new lines are first written beside the table under this name; a finished rewrite leaves no
  // such file behind.
  EXPECT_FALSE(std::filesystem::exists(TablePath() + ".new"));
  EXPECT_TRUE(frame_->steps.empty());
  EXPECT_EQ(TheMenuEnableState().Save(), StoppedAfterwards());
}

// Row 0 is ABC, the first broadcaster already, so OK skips the rewrite and even the comment line
// survives. In the last case the selection is empty when OK is pressed, yet the result equals that
// of {1}: the row chosen last counts, not the one selected at the end.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoppedChoiceTest,
    testing::Values(ChoiceCase{"NoRowTouched", {}, nullptr},
                    ChoiceCase{"FirstRowIsInUseAlready", {0}, nullptr},
                    ChoiceCase{"SecondRowComesFirst", {1}, kDefFirst},
                    ChoiceCase{"ThirdRowDropsTheOthersOnItsChannel", {2}, kGhiFirst},
                    ChoiceCase{"ARowDeselectedBesideTheRowsStillCounts", {1, -1}, kDefFirst}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// `answer`, `steps` and `table` belong together: a null answer expects no question and thus no
// steps, and only a stop that succeeds leads to a changed table.
struct RunningCase {
  const char* name;
  int row;
  const char* answer;  // to 57744; null: no question
  win::BOOL stopResult;
  Steps steps;
  const char* table;  // afterwards; null: untouched
};

class RunningChoiceTest : public SelectBroadcasterTest,
                          public testing::WithParamInterface<RunningCase> {};

TEST_P(RunningChoiceTest, ARunningReceiverIsStoppedAndStartedAroundTheRewrite) {
  WriteTable(kScanTable);
  // No receiver is started for this: the state says that one runs, and ScanFrame's overrides just
  // record the calls. The state therefore stays Running, and the flags expected at the end are the
  // same for every answer.
  ReceiverState = ReceiverStateValue::Running;
  RunningMenuSet();
  // Has to be set before Run, because the command calls StopReceiver while Run is still waiting
  // for it.
  frame_->stopResult = GetParam().stopResult;
  Run([&](HeadlessClient& client) {
    Select(client, {GetParam().row});
    Expect(client, "press 169 1");
    auto boxes = HeadlessClient::Lines(Expect(client, "boxes"), "box ");
    // The return leaves only the user's part; the checks below Run are still made for this case.
    if (GetParam().answer == nullptr) {
      EXPECT_TRUE(boxes.empty());
      return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("type=0x1031"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("Lumivox Select Broadcaster Channel"), std::string::npos);
    Expect(client, std::string("answer top ") + GetParam().answer);
  });
  // The comparison covers the order too: the stop comes before the start, and after a failed stop
  // no start may follow.
  EXPECT_EQ(frame_->steps, GetParam().steps);
  EXPECT_EQ(TableBytes(), GetParam().table != nullptr ? GetParam().table : kScanTable);
  EXPECT_EQ(TheMenuEnableState().Save(), RunningAfterwards());
}

// In the last case OK was answered but the stop fails, and the table stays untouched: the rewrite
// waits for the stop to succeed, so a receiver that is still running keeps its table.
INSTANTIATE_TEST_SUITE_P(
    Answers, RunningChoiceTest,
    testing::Values(RunningCase{"FirstRowAsksNothing", 0, nullptr, win::TRUE, {}, nullptr},
                    RunningCase{"CancelLeavesEverything", 1, "cancel", win::TRUE, {}, nullptr},
                    RunningCase{"OkStopsRewritesAndStarts",
                                1,
                                "ok",
                                win::TRUE,
                                {"StopReceiver(1)", "StartReceiver(1)"},
                                kDefFirst},
                    RunningCase{"AFailedStopRewritesAndStartsNothing",
                                1,
                                "ok",
                                win::FALSE,
                                {"StopReceiver(1)"},
                                nullptr}),
    [](const testing::TestParamInfo<RunningCase>& info) { return std::string(info.param.name); });

// An obstacle put in the way of the rewrite and the box it must cause. `prepare` gets the path of
// the table, which exists by then.
struct RefusalCase {
  const char* name;
  std::function<void(const std::string& table)> prepare;
  const char* caption;
  const char* text;
};

class RefusedRewriteTest : public SelectBroadcasterTest,
                           public testing::WithParamInterface<RefusalCase> {};

// Without the obstacle, row 2 would give kGhiFirst and lose ABC. A rewrite that fails at either
// step must leave all of kScanTable, and the menu flags come out as after a successful one.
TEST_P(RefusedRewriteTest, ShowsWhyAndKeepsTheOldTableWhole) {
  WriteTable(kScanTable);
  // Comes after WriteTable, which could not fill a table that is read-only already.
  GetParam().prepare(TablePath());
  Run([&](HeadlessClient& client) {
    Select(client, {2});
    Expect(client, "press 169 1");
    std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find("type=0x1010"), std::string::npos) << box;
    EXPECT_NE(box.find(std::string("caption=\"") + GetParam().caption + "\""), std::string::npos)
        << box;
    EXPECT_NE(box.find(GetParam().text), std::string::npos) << box;
    Expect(client, "answer top ok");
  });
  EXPECT_EQ(TableBytes(), kScanTable);
  // Asks for a regular file and not for mere existence, because one case puts a directory of that
  // name there itself, and it is still there now.
  EXPECT_FALSE(std::filesystem::is_regular_file(TablePath() + ".new"));
  EXPECT_EQ(TheMenuEnableState().Save(), StoppedAfterwards());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRewriteTest,
    testing::Values(RefusalCase{"ReadOnlyTableCannotBeRemoved",
                                [](const std::string& table) {
                                  // POSIX lets a read-only file be removed from a writable
                                  // directory, so the expected refusal follows the Windows rule
                                  // and not that of the file system. ScanTest's TearDown gives the
                                  // bit back.
                                  std::filesystem::permissions(
                                      table, std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
                                },
                                "Error", "Can not delete the broadcaster file."},
                    // Where the new lines go is taken by a directory: they cannot be written.
                    RefusalCase{"NewLinesCannotBeWritten",
                                [](const std::string& table) {
                                  std::filesystem::create_directory(table + ".new");
                                },
                                "Error", "Can not write to the broadcaster file."}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct EmptyListCase {
  const char* name;
  bool fullPathKnown;
  const char* box;  // its type and caption
};

// Neither case calls WriteTable, and SetUp has just made the installation anew, so there is no
// table in either; they differ in whether its folder can be looked up.
class EmptyListTest : public SelectBroadcasterTest,
                      public testing::WithParamInterface<EmptyListCase> {};

TEST_P(EmptyListTest, SaysWhyTheListIsEmptyAndOkChangesNothing) {
  // Undoes the SetFullPath of SetUp.
  if (!GetParam().fullPathKnown) lvtest::DeleteFullPath();
  // Run won't do here: the box comes before the dialog and holds it back until it is answered,
  // while Run would first wait for dialog 169.
  Driver driver([&](HeadlessClient& client) {
    Expect(client, lvtest::Wait("box"));
    std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find(GetParam().box), std::string::npos) << box;
    Expect(client, "answer top ok");
    Expect(client, lvtest::Wait("dialog 169"));
    EXPECT_EQ(Field(lvtest::ControlLine(Expect(client, "dialog 169"), 1053), "rows"), "0");
    Expect(client, "select 169 1053 -1");
    Expect(client, "press 169 1");
  });
  frame_->OnSelectBroadcaster();
  // Lets the user's last commands and checks finish before the results are looked at.
  driver.Join();
  // OK on the empty list must not create a table either.
  EXPECT_FALSE(std::filesystem::exists(TablePath()));
  EXPECT_EQ(TheMenuEnableState().Save(), StoppedAfterwards());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, EmptyListTest,
    testing::Values(EmptyListCase{"TableMissing", true,
                                  "type=0x1000 buttons=ok caption=\"Required File Not Found\""},
                    EmptyListCase{"FullPathUnreadable", false,
                                  "type=0x1030 buttons=ok caption=\"Can Not Read Registry\""}),
    [](const testing::TestParamInfo<EmptyListCase>& info) { return std::string(info.param.name); });

}  // namespace
