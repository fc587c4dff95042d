// ShowMessage and the catalogue: silent runs, the box as the user sees it, missing strings, and the
// pairs of the table against the program's string table.
#include "hub/message_catalogue.h"

#include <set>

#include "tests/app/app_fixture.h"
#include "tests/resources/catalogue_rows.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;

// Plain cases use this fixture directly, while ShowMessageTest below derives from it to add a
// BoxCase parameter to the same tray set-up.
class MessageTest : public lvtest::TrayTest {};

TEST_F(MessageTest, ASilentMessageReturnsItsDefaultWithoutABox) {
  // Only a show value of 1 opens a box. The 2 and -1 catch a check for any nonzero value, and two
  // different defaults catch a fixed return value.
  for (int show : {0, 2, -1}) {
    for (int defaultResult : {1, 6}) {
      EXPECT_EQ(ShowMessage(nullptr, 57694, 57695, kBoxErrorYesNo, show, defaultResult),
                defaultResult);
    }
  }
  EXPECT_TRUE(Boxes().empty());
}

// One call of ShowMessage: the string ids and type to pass, the scripted answer, the expected
// result, and in `shown` a fragment that the client's line for the box must contain.
struct BoxCase {
  const char* name;
  win::UINT text;
  win::UINT caption;
  win::UINT type;
  bool owned;
  const char* answer;
  int result;
  const char* shown;
};

class ShowMessageTest : public MessageTest, public ::testing::WithParamInterface<BoxCase> {};

// The driver is set up before ShowMessage is called, because the call returns only once the box is
// answered. The driver waits for the box, checks its line and then sends the answer that ends the
// call.
TEST_P(ShowMessageTest, TheBoxShowsTheStringsAndReturnsTheAnswer) {
  const BoxCase& c = GetParam();
  win::CFrameWnd owner;
  ASSERT_TRUE(owner.Create(nullptr, "owner"));
  char owner_handle[32];
  // The blank at the end closes the number, so a handle 0x1 cannot match a line that has 0x10.
  // Without an owner the text is "owner=0x0 ".
  snprintf(owner_handle, sizeof owner_handle, "owner=0x%lx ",
           static_cast<unsigned long>(
               reinterpret_cast<std::uintptr_t>(c.owned ? owner.m_hWnd : nullptr)));
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait box");
    std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find(owner_handle), std::string::npos) << box;
    EXPECT_NE(box.find(c.shown), std::string::npos) << box;
    Expect(client, std::string("answer top ") + c.answer);
  });
  // The default passed here is 1, which is also IDOK. The rows that expect IDNO, IDYES or IDCANCEL
  // therefore prove that the result comes from the answer.
  EXPECT_EQ(ShowMessage(c.owned ? &owner : nullptr, c.text, c.caption, c.type, 1, 1), c.result);
}

// The type word adds up the Win32 flags: 0x1034 is 0x1000 (system modal), 0x30 (warning icon) and
// 0x4 (yes and no). The client writes a line break as a backslash and an n, hence the doubled
// backslash.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ShowMessageTest,
    ::testing::Values(
        BoxCase{"WrongOs", 57680, 57681, kBoxError, false, "ok", win::IDOK,
                "type=0x1010 buttons=ok caption=\"Wrong OS Version\" text=\"The Lumivox Receiver "
                "requires Windows 95.\""},
        BoxCase{"StopQuestionNo", 57669, 57668, kBoxWarningYesNo, true, "no", win::IDNO,
                "type=0x1034 buttons=yes,no caption=\"Stop Lumivox Receiver Confirmation\""},
        BoxCase{"ForceQuestionKeepsItsBlankAfterTheBreak", 57694, 57695, kBoxErrorYesNo, true,
                "yes", win::IDYES, "End Session Warning.\\n Do you want to abort"},
        BoxCase{"OkCancel", 57744, 57745, kBoxWarningOkCancel, true, "esc", win::IDCANCEL,
                "buttons=ok,cancel"},
        BoxCase{"MissingStringsAreEmpty", 1, 2, kBoxError, false, "ok", win::IDOK,
                "caption=\"\" text=\"\""}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// The one injected failure makes the box call fail, and the result is 0. As IDYES is 6, a caller
// that compares with it takes the failure as a refusal.
TEST_F(MessageTest, ABoxThatCannotBeShownIsNotAYes) {
  platform::ui::InjectFailures("MessageBoxA", 1);
  EXPECT_EQ(ShowCatalogueMessage(nullptr, IDS_STOP_CONFIRMATION), 0);
}

TEST_F(MessageTest, EveryMessageHasItsTextAndCaptionInTheStringTable) {
  std::set<win::UINT> ids;
  for (std::size_t i = 0; i < kMessageCatalogueSize; ++i) {
    const CatalogueMessage& m = kMessageCatalogue[i];
    EXPECT_TRUE(ids.insert(m.textId).second && ids.insert(m.captionId).second)
        << m.textId << " is used twice";
    EXPECT_TRUE(m.textId >= 57666 && m.textId <= 57759 && m.captionId >= 57666 &&
                m.captionId <= 57759)
        << m.textId;
    // The buffers are larger than the limits of 500 and 100 checked below, so a string cut off at
    // the buffer's end still fails its check.
    char text[600], caption[200];
    int text_length = win::LoadStringA(nullptr, m.textId, text, sizeof text);
    int caption_length = win::LoadStringA(nullptr, m.captionId, caption, sizeof caption);
    EXPECT_GT(text_length, 0) << m.textId;
    EXPECT_LT(text_length, 500) << m.textId;
    EXPECT_GT(caption_length, 0) << m.captionId;
    EXPECT_LT(caption_length, 100) << m.captionId;
  }
  // From 57666 to 57759 there are 94 numbers. As each id is distinct and in that range, 94 ids
  // mean 47 pairs and no gap.
  EXPECT_EQ(ids.size(), 94u) << "the numbers 57666 to 57759 are all messages";
}

// Every message with the caption and the box type the catalogue gives it, checked against one
// table.
TEST_F(MessageTest, EveryMessageHasItsCaptionAndTypeWord) {
  for (const CatalogueRow& row : kCatalogueRows) {
    const CatalogueMessage* m = FindCatalogueMessage(row.text_id);
    ASSERT_NE(m, nullptr) << row.text_id;
    EXPECT_EQ(m->captionId, row.caption_id) << row.text_id;
    EXPECT_EQ(m->type, row.type) << "type word of " << row.text_id;
  }
  // The loop finds each row in the catalogue; equal sizes then rule out an entry that has no row.
  EXPECT_EQ(kMessageCatalogueSize, std::size(kCatalogueRows)) << "no message beyond the table";
}

// Text 57694 has its caption one number higher, at 57695, but text 57669 has it one lower, at
// 57668. Captions that read the same still have ids of their own, so the loaded strings are
// compared.
TEST_F(MessageTest, CaptionsOfPairsThatRunTheOtherWayAndSharedCaptions) {
  struct Case {
    win::UINT text;
    const char* caption;
  };
  for (Case c :
       {Case{57669, "Stop Lumivox Receiver Confirmation"}, Case{57757, "Need More Resources"},
        Case{57759, "Can Not Start Lumivox Receiver"}, Case{57704, "Scan Channel Finish"},
        Case{57706, "Scan Channel Finish"}, Case{57708, "Scan Channel Finish"},
        Case{57710, "Channel Scan Aborted"}, Case{57712, "Channel Scan Aborted"},
        Case{57714, "Channel Scan Aborted"}, Case{57716, "Channel Scan Aborted"},
        Case{57718, "Channel Scan Aborted"}, Case{57720, "Channel Scan Aborted"}}) {
    const CatalogueMessage* m = FindCatalogueMessage(c.text);
    ASSERT_NE(m, nullptr) << c.text;
    char caption[100];
    win::LoadStringA(nullptr, m->captionId, caption, sizeof caption);
    EXPECT_STREQ(caption, c.caption) << c.text;
  }
  EXPECT_EQ(FindCatalogueMessage(57668), nullptr) << "57668 is a caption, not a text";
}

}  // namespace
