// Modal dialogs from templates, driven through the control socket: data exchange and the standard
// validation messages, keys and buttons, the list view's notifications, the trackbar, the up-down
// control, control changes from another thread, owner painting, refusal of creation.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/ui/dialog.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/platform/ui/minimum_dialog.h"

namespace {

using namespace win;
using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;

// Runs modal dialogs from the numbered resource templates the way a user would meet them. The test
// thread sits in DoModal, while a Driver on a second thread sends text commands over the control
// socket and checks the replies. Small dialog subclasses record what their handlers receive, and
// the tests compare these records and the DoModal result once the dialog has ended. Each script
// therefore finishes with something that closes its dialog, since DoModal returns only then. Where
// no user is needed, the dialog ends itself during its initialisation or is never created.
class DialogsTest : public lvtest::HeadlessTest {};

using lvtest::MinimumDialog;

// One input for the edit control and the outcome of pressing OK. The text is pasted between quote
// marks into a socket command exactly as it stands here.
struct ValidationCase {
  const char* typed;
  const char* message;  // nullptr: accepted
};

class ValidationTest : public DialogsTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationTest, OkValidatesTheMinimumAndKeepsTheDialogOpenOnAFailedCheck) {
  const ValidationCase c = GetParam();
  MinimumDialog dialog;
  // The starting value has to appear in control 1005 when the dialog opens, which checks the
  // exchange from member to control before anything is typed.
  dialog.minimum = 100;
  // The driver is declared after the dialog, so it is destroyed, and its thread joined, first. The
  // script can then never outlive the dialog and the case it captures by reference.
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    // The space that ends the prefix keeps a longer control number, such as 10051, from matching.
    EXPECT_NE(Line(Expect(client, "dialog 102"), "control 1005 ").find("text=\"100\""),
              std::string::npos);
    Expect(client, std::string("set 102 1005 \"") + c.typed + "\"");
    Expect(client, "press 102 1");
    // An accepted value has already ended the dialog with this press, so the commands below would
    // find nothing to act on.
    if (c.message == nullptr) return;
    std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find(std::string("text=\"") + c.message + "\""), std::string::npos) << box;
    EXPECT_NE(box.find("type=0x30 "), std::string::npos) << box;
    EXPECT_NE(box.find("caption=\"Quenby\""), std::string::npos) << box;
    // Send is used directly because Expect would report the refused command as a test failure.
    EXPECT_FALSE(client.Send("press 102 1").ok)
        << "the dialog takes no input while its box is open";
    // The box goes first and its end is waited for. Only then does the dialog take input again, so
    // an Esc sent earlier could meet the state that was just shown to refuse commands.
    Expect(client, "answer top ok");
    Expect(client, "wait nobox");
    Expect(client, "wait dialog 102");
    Expect(client, "key 102 esc");
  });
  INT_PTR result = dialog.DoModal();
  // DoModal can return while the script is still finishing its last command, so the join comes
  // before the results are judged.
  driver.Join();
  if (c.message == nullptr) {
    EXPECT_EQ(result, IDOK);
    // For the input " 0 " stoul skips the leading space and stops at the trailing one, so the
    // expected minimum is 0.
    EXPECT_EQ(dialog.minimum, std::stoul(c.typed));
  } else {
    // IDCANCEL comes from the Esc at the end of the script, which proves that the failed OK did
    // not end the dialog.
    EXPECT_EQ(result, IDCANCEL);
  }
}

// 50000 and 50001 lie on either side of the upper limit. 99999999999 does not fit in 32 bits, so
// it gets the message for text that is no number, as "abc" and the empty text do, and not the one
// about the range.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ValidationTest,
    ::testing::Values(ValidationCase{"60000", "Please enter an integer between 0 and 50000."},
                      ValidationCase{"50001", "Please enter an integer between 0 and 50000."},
                      ValidationCase{"abc", "Please enter a positive integer."},
                      ValidationCase{"-5", "Please enter a positive integer."},
                      ValidationCase{"", "Please enter a positive integer."},
                      ValidationCase{"99999999999", "Please enter a positive integer."},
                      ValidationCase{"50000", nullptr}, ValidationCase{" 0 ", nullptr}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) {
      // Test names may hold only letters, digits and underscores, which rules out inputs such as
      // "-5" or the empty text. The index gives Input0 to Input7 instead.
      return "Input" + std::to_string(info.index);
    });

// Shows the case in failure messages instead of its bytes.
void PrintTo(const ValidationCase& c, std::ostream* out) {
  *out << '"' << c.typed << '"';
}

// Exchanges one line with control 1014 and limits it to 50 characters. The limit does not stop an
// overlong line from being shown on opening; it takes effect when OK reads the text back.
class AboutDialog : public CDialog {
 public:
  AboutDialog() : CDialog(100) {}
  std::string line;
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, 1014, line);
    DDV_MaxChars(dx, line, 50);
  }
};

TEST_F(DialogsTest, TooLongATextKeepsTheDialogOpenButTheCloseBoxStillCloses) {
  AboutDialog dialog;
  // The prefix has 19 characters, two spaces at its end included, and the 32 nines make 51, just
  // one over the limit.
  dialog.line = "VBI Stack version  " + std::string(32, '9');
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 100");
    EXPECT_NE(Line(Expect(client, "dialog 100"), "control 1014 ").find(dialog.line),
              std::string::npos)
        << "the long line is shown in full";
    Expect(client, "key 100 enter");
    EXPECT_NE(
        Line(Expect(client, "boxes"), "box ").find("Please enter no more than 50 characters."),
        std::string::npos);
    Expect(client, "answer top enter");
    Expect(client, "wait nobox");
    EXPECT_FALSE(client.Send("press 100 2").ok) << "the hidden Cancel cannot be pressed";
    // Closing skips the length check, so it works although the text is still too long, and DoModal
    // gives IDCANCEL.
    Expect(client, "close 100");
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// A result of -1 from OnCreate refuses the window. The flag shows whether initialisation was
// reached all the same.
class RefusingDialog : public CDialog {
 public:
  RefusingDialog() : CDialog(102) {}
  bool initialised = false;
  int OnCreate(LPCREATESTRUCT) override { return -1; }
  BOOL OnInitDialog() override {
    initialised = true;
    return TRUE;
  }
};

TEST_F(DialogsTest, ADialogThatRefusesItsCreationNeverAppears) {
  RefusingDialog dialog;
  // No Driver is needed, because DoModal has to come back by itself. Its -1 is distinct from both
  // IDOK and IDCANCEL.
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_FALSE(dialog.initialised);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  CDialog missing(4242);
  EXPECT_EQ(missing.DoModal(), -1) << "no such template";
}

// The channel-scan template: button 1 is hidden, Enter and Esc reach OK and Cancel.
class ScanDialog : public CDialog {
 public:
  ScanDialog() : CDialog(138) {}
  std::vector<std::string> calls;
  // Neither override calls its base or EndDialog, so Enter and Esc are only noted down and the
  // dialog stays open until someone else ends it.
  void OnOK() override { calls.push_back("ok"); }
  void OnCancel() override { calls.push_back("cancel"); }
  BOOL OnInitDialog() override {
    RECT work, rect;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(&rect);
    LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
    // Taking the window's own size from the work area's right and bottom edges makes the two
    // lower-right corners meet, whatever size the template gives.
    MoveWindow(work.right - w, work.bottom - h, w, h);
    SetTimer(25, 500);
    // This single call is what the test later sees as highlighted=1 flashes=1.
    FlashWindow(TRUE);
    return TRUE;
  }
};

TEST_F(DialogsTest, KeysReachTheHandlersWhileHiddenButtonsCannotBePressed) {
  ScanDialog dialog;
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 138");
    std::string line = Line(Expect(client, "dialog 138"), "dialog ");
    EXPECT_NE(line.find("caption=\"Lumivox Receiver Channel Scan\""), std::string::npos);
    // The leading comma and trailing space pin 1024 and 738 as the last two numbers of the
    // rectangle, its right and bottom edges.
    EXPECT_NE(line.find(",1024,738 "), std::string::npos)
        << "moved into the bottom-right corner: " << line;
    EXPECT_NE(line.find("highlighted=1 flashes=1"), std::string::npos) << line;
    EXPECT_FALSE(client.Send("press 138 1").ok);
    EXPECT_FALSE(client.Send("close 138").ok) << "no close box";
    Expect(client, "key 138 enter");
    Expect(client, "key 138 esc");
    Expect(client, "wait text 138 1054 \"Waiting for statistics ...\"");
    // Ends the dialog from outside, as the scan's end does.
    std::thread([&] { dialog.EndDialog(IDCANCEL); }).join();
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // One entry for each key, in the order they were sent. Ending the dialog with IDCANCEL from the
  // other thread does not run OnCancel, or a second "cancel" would stand here.
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"ok", "cancel"}));
}

TEST_F(DialogsTest, ControlChangesFromAnotherThreadAreDoneWhenTheCallReturns) {
  ScanDialog dialog;
  std::atomic<bool> seen_on_return{true};
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 138");
    // Each round asks for the state straight after the change, with no wait command between. If
    // the change were only queued, round 5 could still report "4" and the flag would drop.
    for (int channel = 1; channel <= 20; ++channel) {
      std::string text = std::to_string(channel);
      dialog.SetDlgItemText(1010, text.c_str());
      static_cast<CProgressCtrl*>(dialog.GetDlgItem(1011))->SetPos(channel);
      std::string control = Line(Expect(client, "dialog 138"), "control 1010 ");
      if (control.find("text=\"" + text + "\"") == std::string::npos) seen_on_return = false;
    }
    std::string bar = Line(Expect(client, "dialog 138"), "control 1011 ");
    EXPECT_NE(bar.find("pos=20"), std::string::npos) << bar;
    dialog.GetDlgItem(1010)->ShowWindow(SW_SHOW);
    EXPECT_NE(Line(Expect(client, "dialog 138"), "control 1010 ").find("visible=1"),
              std::string::npos);
    dialog.EndDialog(IDCANCEL);
  });
  dialog.DoModal();
  EXPECT_TRUE(seen_on_return);
}

class BroadcasterDialog : public CDialog {
 public:
  // The handler is registered in the constructor, before the list exists, so that no notification
  // can come too early for it.
  BroadcasterDialog() : CDialog(169) {
    Messages().Notify(LVN_ITEMCHANGING, 1053, this, &BroadcasterDialog::OnItemChanging);
  }
  std::vector<int> changing;
  BOOL OnInitDialog() override {
    auto* list = static_cast<CListCtrl*>(GetDlgItem(1053));
    list->InsertColumn(0, "Broadcaster Acronym", LVCFMT_LEFT, 130);
    list->InsertColumn(1, "Broadcaster Channel", LVCFMT_LEFT, 130);
    const char* names[] = {"ABC", "DEF", "GHI"};
    for (int i = 0; i < 3; ++i) {
      // Row i carries 100 + i as its data and 12 + i in the second column, so row 1 reads back as
      // data=101 with "DEF" and "13".
      int row = list->InsertItem(LVIF_TEXT | LVIF_PARAM, i, names[i], 0, 0, 0, 100 + i);
      list->SetItemText(row, 1, std::to_string(12 + i).c_str());
    }
    return TRUE;
  }
  // Notes which row is about to change. A result of 0 permits the change; a nonzero one would
  // forbid it.
  void OnItemChanging(NMHDR* header, LRESULT* result) {
    changing.push_back(reinterpret_cast<NMLISTVIEW*>(header)->iItem);
    *result = 0;
  }
};

TEST_F(DialogsTest, EverySelectionChangeOfTheListIsAskedForFirst) {
  BroadcasterDialog dialog;
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 169");
    auto reply = Expect(client, "dialog 169");
    EXPECT_NE(Line(reply, "control 1053 ")
                  .find("columns=\"Broadcaster Acronym\":130,\"Broadcaster Channel\":130 rows=3"),
              std::string::npos);
    EXPECT_EQ(Line(reply, "row 1053 1 "), "row 1053 1 data=101 selected=0 \"DEF\" \"13\"");
    Expect(client, "select 169 1053 1");
    Expect(client, "select 169 1053 -1");  // a click beside the rows
    Expect(client, "select 169 1053 2");
    // The rows are numbered 0 to 2, so 3 is refused, and the refusal must not add a notification.
    EXPECT_FALSE(client.Send("select 169 1053 3").ok);
    Expect(client, "key 169 enter");
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // Selecting row 1 asks about row 1, the click beside the rows asks about row 1 again because it
  // loses its selection, and selecting row 2 then asks only about row 2, as nothing else is
  // selected.
  EXPECT_EQ(dialog.changing, (std::vector<int>{1, 1, 2}));
}

// Gives a test the dialog's live controls without a Driver: the probe runs on the test thread once
// the controls exist, and the dialog then ends itself. The probe must be set before DoModal, since
// calling an empty std::function throws.
class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(169) {}
  std::function<void(ProbeDialog&)> probe;
  BOOL OnInitDialog() override {
    probe(*this);
    EndDialog(IDOK);
    return TRUE;
  }
};

TEST_F(DialogsTest, ARefusedRowLeavesTheListAsItWas) {
  ProbeDialog dialog;
  dialog.probe = [](ProbeDialog& d) {
    auto* list = static_cast<CListCtrl*>(d.GetDlgItem(1053));
    list->InsertColumn(0, "Broadcaster Acronym", LVCFMT_LEFT, 130);
    EXPECT_EQ(list->InsertItem(0, "ABC"), 0);
    // The count of 1 makes only the next InsertItem fail, so the later insertion goes through.
    platform::ui::InjectFailures("InsertItem", 1);
    EXPECT_EQ(list->InsertItem(1, "DEF"), -1);
    EXPECT_EQ(list->GetItemCount(), 1);
    // The list holds one row at this point, so the new row gets index 1, not 5. The refused "DEF"
    // has left no gap.
    EXPECT_EQ(list->InsertItem(5, "GHI"), 1) << "an index past the end appends";
    EXPECT_FALSE(list->SetItemText(7, 0, "none")) << "no such row";
    EXPECT_EQ(list->GetItemText(1, 0), "GHI");
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(DialogsTest, NumbersInControlsAreReadAsTheDialogCallsDo) {
  struct Case {
    const char* text;
    BOOL is_signed;
    BOOL translated;
    UINT value;
  };
  ProbeDialog dialog;
  dialog.probe = [](ProbeDialog& d) {
    // -3 read as signed comes back as the UINT 4294967293, while an unsigned read refuses the
    // minus sign. 4294967295 is the largest unsigned value and too large for a signed one. A text
    // that cannot be read gives 0, so only the flag tells it from a real zero.
    for (Case c : {Case{"42", TRUE, TRUE, 42}, Case{" 7 ", TRUE, TRUE, 7},
                   Case{"-3", TRUE, TRUE, static_cast<UINT>(-3)}, Case{"-3", FALSE, FALSE, 0},
                   Case{"4294967295", FALSE, TRUE, 4294967295u}, Case{"4294967295", TRUE, FALSE, 0},
                   Case{"12a", TRUE, FALSE, 0}, Case{"", TRUE, FALSE, 0}}) {
      // Control 1053 is this template's list; here it merely serves as a window whose text can be
      // set and read.
      d.SetDlgItemText(1053, c.text);
      // 2 is neither TRUE nor FALSE, so a call that left the flag untouched would be noticed.
      BOOL translated = 2;
      EXPECT_EQ(d.GetDlgItemInt(1053, &translated, c.is_signed), c.value) << '"' << c.text << '"';
      EXPECT_EQ(translated, c.translated) << '"' << c.text << '"';
    }
    // The same bits are written twice: read as signed they give -5, and as unsigned 4294967296 - 5
    // = 4294967291.
    d.SetDlgItemInt(1053, static_cast<UINT>(-5));
    EXPECT_EQ(d.GetDlgItem(1053)->GetWindowText(), "-5");
    d.SetDlgItemInt(1053, static_cast<UINT>(-5), FALSE);
    EXPECT_EQ(d.GetDlgItem(1053)->GetWindowText(), "4294967291");
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

class StatisticsDialog : public CDialog {
 public:
  StatisticsDialog() : CDialog(143) {}
  std::vector<std::pair<UINT, int>> scrolls;
  BOOL OnInitDialog() override {
    auto* slider = static_cast<CSliderCtrl*>(GetDlgItem(1032));
    slider->SetRange(0, 50);
    slider->SetTicFreq(5);
    slider->SetPos(50);
    return TRUE;
  }
  // The position is read from the control itself, not from the message's argument, so the record
  // shows where the thumb really stands. The cast relies on the trackbar being the sender.
  void OnHScroll(UINT code, UINT, CWnd* bar) override {
    scrolls.push_back({code, static_cast<CSliderCtrl*>(bar)->GetPos()});
  }
};

TEST_F(DialogsTest, MovingTheTrackbarEndsWithEndTrack) {
  StatisticsDialog dialog;
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    EXPECT_NE(Line(Expect(client, "dialog 143"), "control 1032 ").find("range=0,50 pos=50 tics=5"),
              std::string::npos);
    Expect(client, "set 143 1032 10");
    Expect(client, "set 143 1032 80");  // beyond the range: the thumb stops at its end
    EXPECT_FALSE(client.Send("set 143 1031 \"typed\"").ok) << "the statistics text is read-only";
    Expect(client, "key 143 esc");
  });
  dialog.DoModal();
  // Each move gives a thumb position followed by the end of tracking, both with the final
  // position. The request for 80 shows up as 50, the end of the range.
  EXPECT_EQ(
      dialog.scrolls,
      (std::vector<std::pair<UINT, int>>{
          {TB_THUMBPOSITION, 10}, {TB_ENDTRACK, 10}, {TB_THUMBPOSITION, 50}, {TB_ENDTRACK, 50}}));
}

// Paints a disk from two pie slices and remembers whether both calls succeeded.
class DiskPie : public CStatic {
 public:
  void OnPaint() override {
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    CBrush yellow(RGB(255, 255, 0));
    HGDIOBJ old = dc.SelectObject(&yellow);
    // The slice runs counter-clockwise from the middle of the right edge to the middle of the top,
    // a quarter of the disk. The blue one swaps the two end points and so fills the other three
    // quarters.
    ok_ = dc.Pie(1, 1, client.right, client.bottom, client.right, client.bottom / 2,
                 client.right / 2, 1) != FALSE;
    CBrush blue(RGB(0, 0, 255));
    dc.SelectObject(&blue);
    // Pie stands before ok_ in the condition, so the second slice is drawn even when the first has
    // failed, and the earlier failure is still kept.
    ok_ = dc.Pie(1, 1, client.right, client.bottom, client.right / 2, 1, client.right,
                 client.bottom / 2) &&
          ok_;
    // The device context gets its first brush back before the two local brushes are destroyed, so
    // that none is deleted while selected.
    dc.SelectObject(old);
  }
  bool ok_ = false;
};

class PieDialog : public MinimumDialog {
 public:
  DiskPie pie;
  BOOL OnInitDialog() override {
    // Ties the member to the template's control 1001, so that painting this control arrives in
    // DiskPie::OnPaint.
    pie.SubclassDlgItem(1001, this);
    auto* updown = static_cast<CSpinButtonCtrl*>(GetDlgItem(1020));
    updown->SetRange32(0, 2047);
    // Setting the position also writes "42" into the buddy, edit control 1005, from which the
    // dialog later reads its minimum.
    updown->SetPos(42);
    return TRUE;
  }
};

TEST_F(DialogsTest, TheOwnerPaintedStaticDrawsWithItsBrushesAndTheUpDownSetsItsBuddy) {
  PieDialog dialog;
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    auto state = Expect(client, "dialog 102");
    EXPECT_NE(Line(state, "control 1020 ").find("range=0,2047 pos=42 base=10 buddy=1005"),
              std::string::npos);
    EXPECT_NE(Line(state, "control 1005 ").find("text=\"42\""), std::string::npos);
    EXPECT_NE(Line(state, "control 1004 ").find("image=132"), std::string::npos);
    EXPECT_NE(Line(state, "control 1003 ").find("image=131"), std::string::npos);
    auto paint = Expect(client, "paint 102 1001");
    ASSERT_EQ(paint.lines.size(), 2u);
    // The control is 120 by 113, so the integer halves are 60 and 56.
    EXPECT_EQ(paint.lines[0], "pie 1 1 120 113 from 120 56 to 60 1 brush #ffff00");
    EXPECT_EQ(paint.lines[1], "pie 1 1 120 113 from 60 1 to 120 56 brush #0000ff");
    // Only the next Pie fails, which is the yellow slice; the blue one still gives the single line
    // expected here.
    Expect(client, "fail Pie 1");
    EXPECT_EQ(Expect(client, "paint 102 1001").lines.size(), 1u)
        << "the failed slice draws nothing";
    Expect(client, "set 102 1020 7");
    EXPECT_NE(Line(Expect(client, "dialog 102"), "control 1005 ").find("text=\"7\""),
              std::string::npos);
    Expect(client, "press 102 1");
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // The 7 went from the up-down control into its buddy's text and from there, on OK, into the
  // member.
  EXPECT_EQ(dialog.minimum, 7u);
  EXPECT_FALSE(dialog.pie.ok_) << "the last painting had a failed Pie";
}

}  // namespace
