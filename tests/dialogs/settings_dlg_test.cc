// The settings dialog and its pie: the root of the installation directory, the disk's figures and
// label as the real file system gives them, the receiver's minimum, the refusals before it opens, a
// failed disk query, OK's validation and what OK and Cancel store and send, and the pie's radial
// point and painting.
#include "dialogs/settings_dlg.h"

#include <regex>

#include "app/main_frame.h"
#include "platform/disk/disk.h"
#include "platform/ui/ui_core.h"
#include "receiver/library/receiver_library.h"
#include "receiver/receiver_notifications.h"
#include "tests/dialogs/dialog_fixture.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;

// Initialised with the namespace-scope objects, ahead of the tests; SetUp of the settings fixture
// gives up when the result is false.
const bool kTimeScaled = lvtest::ScaleTestTime();

// The value stored before each settings test. A test that expects nothing to be saved looks for
// this number again afterwards.
constexpr win::DWORD kInitialMinimum = 123;

struct RootCase {
  const char* name;
  const char* path;
  const char* root;
};

class DiskRootTest : public ::testing::TestWithParam<RootCase> {};

// Checks the text rules for paths with a drive or a server, and what comes back for a path that
// does not exist.
TEST_P(DiskRootTest, FollowsTheDrivePartOrTheNetworkPrefix) {
  EXPECT_EQ(DiskRootOf(GetParam().path), GetParam().root);
}

// A drive path keeps the case of its letter and ends in one backslash, so "d:" becomes "d:\". A
// network path is cut after the share, but only if a separator follows it: without one,
// "\\server\share" gives "\\server\". A plain path that does not exist comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, DiskRootTest,
    ::testing::Values(RootCase{"Drive", "D:\\Receiver", "D:\\"},
                      RootCase{"DriveAlone", "d:", "d:\\"},
                      RootCase{"DriveWithSlashes", "C:/Program Files/Lumivox", "C:\\"},
                      RootCase{"Network", "\\\\server\\share\\Receiver", "\\\\server\\share\\"},
                      RootCase{"NetworkDeeper", "\\\\server\\share\\a\\b", "\\\\server\\share\\"},
                      RootCase{"NetworkShareOnly", "\\\\server\\share", "\\\\server\\"},
                      RootCase{"MissingPlainPath", "/no/such/folder/Receiver",
                               "/no/such/folder/Receiver"}),
    lvtest::CaseName<RootCase>);

// An existing plain path resolves to its mount point with a closing slash. /proc is a mount of its
// own on Linux, which gives a fixed answer whatever the disk layout of the machine.
TEST(DiskRootOfPlainPathTest, IsTheMountPointThatHoldsIt) {
  const std::string folder = lvtest::ScratchDir();
  EXPECT_EQ(DiskRootOf(folder), platform::VolumeRootOf(folder).value());
  EXPECT_EQ(DiskRootOf("/proc/self"), "/proc/");
}

class SettingsDialogTest : public lvtest::DialogTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    DialogTest::SetUp();
    // Written before any test of this fixture calls StartReceiver, so both the registry item and
    // the running receiver begin at 123.
    lvtest::SetNumberItem("\\PLRE", "PLMinDiskSpace", kInitialMinimum);
  }
  // The minimum the running receiver reports.
  static std::uint32_t ReceiverMinimum() {
    // Asks the linked library itself, so the answer comes from the receiver and not from the
    // registry item. It needs the registration that StartReceiver made; a return of zero counts as
    // a failure.
    std::uint32_t minimum = 0;
    EXPECT_NE(LinkedReceiverLibrary().DRGetMinFreeDiskSpace(NotificationHandle.load(), &minimum),
              0);
    return minimum;
  }
  // The signal source entry is compared apart from the other five, because its expected state
  // follows SignalSourceAllowed, which differs between the tests.
  static void ExpectSettingsMenuBack(bool signal_source) {
    const MenuEnableState& flags = TheMenuEnableState();
    EXPECT_TRUE(flags.StopEnabled && flags.SettingsEnabled && flags.ScanEnabled &&
                flags.SelectBroadcasterEnabled && flags.AboutEnabled);
    EXPECT_EQ(flags.SignalSourceEnabled, signal_source);
  }
  // The driver has to exist before OnSettings, which stays in the dialog's modal loop until the
  // script closes it. A script that leaves the dialog open would therefore hold up the test.
  void RunDialog(const std::function<void(HeadlessClient&)>& script) {
    Driver driver(script);
    frame_->OnSettings();
  }
};

// The two slices of one painting of the pie.
struct Slices {
  // The rectangle that bounds the whole disc, then the point where the arc starts and the point
  // where it ends, and the fill colour as "#rrggbb".
  int left, top, right, bottom;
  int x1, y1, x2, y2;
  std::string brush;
};
std::vector<Slices> Paint(HeadlessClient& client) {
  std::vector<Slices> slices;
  // The radial points may carry a minus sign, the bounding rectangle may not. Compiled once and
  // shared by all calls.
  static const std::regex kPie(
      "pie (\\d+) (\\d+) (\\d+) (\\d+) from (-?\\d+) (-?\\d+) to (-?\\d+) "
      "(-?\\d+) brush (#[0-9a-f]{6})");
  for (const std::string& line : Expect(client, "paint 102 1001").lines) {
    std::smatch m;
    // Drawing lines of other kinds are passed over, so the result holds the pie calls alone, in
    // the order they were drawn.
    if (!std::regex_search(line, m, kPie)) continue;
    slices.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                      std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8]), m[9]});
  }
  return slices;
}

TEST_F(SettingsDialogTest, ShowsTheTrueFiguresOfTheInstallationDisk) {
  ASSERT_TRUE(StartReceiver());
  RunningMenuSet();
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    EXPECT_FALSE(TheMenuEnableState().SettingsEnabled) << "held while the dialog is open";
    // Measured while the dialog is open, to keep the time between its own query and this one
    // short.
    const lvtest::VolumeMiB disk = lvtest::VolumeSizes(install_.Dir());
    const std::string root = platform::VolumeRootOf(install_.Dir()).value();
    char label[500] = {};
    ASSERT_TRUE(win::GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr,
                                           nullptr, nullptr, 0));
    // A volume without a label is shown by its root path instead.
    EXPECT_EQ(lvtest::ControlText(client, "102", 1002), label[0] != '\0' ? label : root);
    const win::DWORD total = std::stoul(lvtest::ControlText(client, "102", 1006));
    const win::DWORD used = std::stoul(lvtest::ControlText(client, "102", 1007));
    const win::DWORD free = std::stoul(lvtest::ControlText(client, "102", 1008));
    // The default system kind is Windows 95: a disk beyond 2047 MB still shows its own size.
    EXPECT_EQ(total, disk.total);
    EXPECT_NEAR(free, disk.free, 256.0) << "others write to the disk meanwhile";
    // This sum must be exact although the free figure may drift from the measurement above: with a
    // total of 1000 and 400 free, the used field has to say 600.
    EXPECT_EQ(used + free, total);
    EXPECT_EQ(lvtest::ControlText(client, "102", 1005), std::to_string(kInitialMinimum));
    // The arrows reach the whole disk, beyond the 16-bit range.
    const std::string updown = lvtest::ControlLine(client, "102", 1020);
    EXPECT_NE(updown.find("range=0," + std::to_string(total) + " pos=123 base=10 buddy=1005"),
              std::string::npos)
        << updown;

    const std::vector<Slices> slices = Paint(client);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].brush, "#ffff00") << "the free share first";
    EXPECT_EQ(slices[1].brush, "#0000ff");
    // Half the right edge is the middle of the top side, where the pie begins: a right edge of 100
    // gives 50.
    const int m = slices[0].right / 2;
    EXPECT_EQ(slices[0].left, 1);
    EXPECT_EQ(slices[0].top, 1);
    // Pie draws counterclockwise from its first radial to its second, so the free slice runs from
    // the share's point back to the top. The used slice starts at the top and ends at that same
    // point, which leaves neither a gap nor an overlap.
    EXPECT_EQ(std::make_pair(slices[0].x2, slices[0].y2), std::make_pair(m, 1));
    EXPECT_EQ(std::make_pair(slices[1].x1, slices[1].y1), std::make_pair(m, 1));
    EXPECT_EQ(std::make_pair(slices[1].x2, slices[1].y2),
              std::make_pair(slices[0].x1, slices[0].y1));
    Expect(client, "press 102 2");
  });
  ExpectSettingsMenuBack(false);
  // The script left through button 2, Cancel, so the stored minimum has to be the one from SetUp.
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), kInitialMinimum);
}

struct InputCase {
  const char* name;
  const char* typed;
  const char* message;
};

class SettingsInputTest : public SettingsDialogTest,
                          public ::testing::WithParamInterface<InputCase> {};

// Presses OK on bad input, answers the message box and then cancels. Both the registry item and
// the receiver are read at the end, since OK has to reach neither of them.
TEST_P(SettingsInputTest, AnInvalidMinimumKeepsTheDialogOpenAndCancelStoresNothing) {
  ASSERT_TRUE(StartReceiver());
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    Expect(client, std::string("set 102 1005 \"") + GetParam().typed + "\"");
    Expect(client, "press 102 1");
    const std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find(std::string("text=\"") + GetParam().message + "\""), std::string::npos)
        << box;
    Expect(client, "answer top ok");
    // Waiting for the dialog a second time shows that it outlived the refused OK.
    Expect(client, "wait dialog 102");
    Expect(client, "press 102 2");
  });
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), kInitialMinimum);
  EXPECT_EQ(ReceiverMinimum(), kInitialMinimum);
  ExpectSettingsMenuBack(false);
}

// 60000 is a valid integer and fails only on the upper limit. "-1" gets the same message as
// letters do, not the one that names the range.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SettingsInputTest,
    ::testing::Values(InputCase{"AboveTheRange", "60000",
                                "Please enter an integer between 0 and 50000."},
                      InputCase{"NotANumber", "abc", "Please enter a positive integer."},
                      InputCase{"Negative", "-1", "Please enter a positive integer."}),
    lvtest::CaseName<InputCase>);

// 40000 lies above 32767, the top of a signed 16-bit position, and below the limit of 50000, so it
// tests the arrows' range and still passes validation.
TEST_F(SettingsDialogTest, OkStoresTheNewMinimumAndTheReceiverReportsIt) {
  ASSERT_TRUE(StartReceiver());
  SignalSourceAllowed = true;
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    // The arrows write their position into the field, beyond a 16-bit range.
    Expect(client, "set 102 1020 40000");
    EXPECT_EQ(lvtest::ControlText(client, "102", 1005), "40000");
    Expect(client, "press 102 1");
    Expect(client, "wait nodialog 102");
  });
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 40000u);
  EXPECT_EQ(ReceiverMinimum(), 40000u);
  ExpectSettingsMenuBack(true);
}

// The registry's disk is full when OK stores the new minimum: the dialog says that the value was
// not saved and closes, and neither the registry nor the running receiver takes the value.
TEST_F(SettingsDialogTest, AMinimumThatCannotBeStoredIsReportedAsNotSaved) {
  ASSERT_TRUE(StartReceiver());
  SignalSourceAllowed = true;
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    // 200 is a valid minimum, so the store is the only step of OK that can fail here.
    Expect(client, "set 102 1005 \"200\"");
    // Lives to the end of the script, so the disk stays full until the dialog has closed and is
    // released before the registry is read below.
    lvtest::FileSystemFull full;
    ASSERT_TRUE(full.InForce());
    Expect(client, "press 102 1");
    Expect(client, "wait box");
    const std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find("caption=\"Unable To Save Value\""), std::string::npos) << box;
    EXPECT_NE(box.find("type=0x1010 "), std::string::npos) << box;
    Expect(client, "answer top ok");
    Expect(client, "wait nodialog 102");
  });
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), kInitialMinimum);
  EXPECT_EQ(ReceiverMinimum(), kInitialMinimum);
  ExpectSettingsMenuBack(true);
}

struct RefusalCase {
  const char* name;
  bool receiver;   // the receiver runs and this process is registered
  bool full_path;  // FullPath is set
  const char* caption;
};

class SettingsRefusalTest : public SettingsDialogTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

// Each case removes one thing the dialog needs before it can open. The one box that results must
// name the cause, and the menu flags must return although no dialog was ever shown.
TEST_P(SettingsRefusalTest, TheDialogNeverOpensAndTheMenuComesBack) {
  const RefusalCase& c = GetParam();
  if (c.receiver) {
    ASSERT_TRUE(StartReceiver());
  }
  // Removed after the receiver has come up, so the start itself still runs with FullPath in place.
  if (!c.full_path) lvtest::DeleteFullPath();
  RunDialog([&](HeadlessClient& client) {
    Expect(client, "wait box");
    const std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find(std::string("caption=\"") + c.caption + "\""), std::string::npos) << box;
    EXPECT_NE(box.find("type=0x1010 "), std::string::npos) << box;
    // A hidden dialog window may exist while the box is up, so only visibility is tested here. The
    // check after RunDialog then makes sure that no window of template 102 is left.
    EXPECT_EQ(Line(client.Send("dialogs"), "dialog ").find("visible=1"), std::string::npos)
        << "the dialog is not shown";
    Expect(client, "answer top ok");
  });
  EXPECT_EQ(platform::ui::DescribeState("dialogs").find("template=102"), std::string::npos);
  ExpectSettingsMenuBack(false);
}

// In the second case nothing is registered, so NotificationHandle is null and there is no receiver
// to ask for its minimum.
INSTANTIATE_TEST_SUITE_P(Causes, SettingsRefusalTest,
                         ::testing::Values(RefusalCase{"FullPathUnreadable", true, false,
                                                       "Failed To Read Registry"},
                                           RefusalCase{"NoMinimumFromTheReceiver", false, true,
                                                       "Failed To Read Minimum Disk Space"}),
                         lvtest::CaseName<RefusalCase>);

TEST_F(SettingsDialogTest, AFailedDiskQueryShowsZeroAndAnEmptyFreeShare) {
  ASSERT_TRUE(StartReceiver());
  lvtest::SetFullPath("Q:\\Receiver");
  RunDialog([&](HeadlessClient& client) {
    // One box for the disk query, then one for the volume query.
    std::string previous;
    for (const char* call : {"disk", "volume"}) {
      std::string box;
      // Both boxes have the same caption, so the text in front of " owner" has to tell them apart.
      // Without the comparison, a first box that is slow to go would be taken for the second. On
      // the first round the previous text is empty and any box will do.
      ASSERT_TRUE(lvtest::Eventually([&] {
        box = Line(client.Send("boxes"), "box ");
        return !box.empty() && box.substr(0, box.find(" owner")) != previous;
      }));
      EXPECT_NE(box.find("caption=\"Win32 API Failed\""), std::string::npos) << call << box;
      previous = box.substr(0, box.find(" owner"));
      Expect(client, "answer top ok");
    }
    Expect(client, "wait dialog 102");
    EXPECT_EQ(lvtest::ControlText(client, "102", 1002), "Not Available");
    for (int id : {1006, 1007, 1008}) EXPECT_EQ(lvtest::ControlText(client, "102", id), "0");
    // With a total of 0 the arrows fall back to a range of 0 to 100 rather than an empty one.
    EXPECT_NE(lvtest::ControlLine(client, "102", 1020).find("range=0,100 "), std::string::npos);
    const std::vector<Slices> slices = Paint(client);
    ASSERT_EQ(slices.size(), 2u);
    // Both radials at the top: each slice is the whole disc, and blue comes last.
    EXPECT_EQ(slices[1].brush, "#0000ff");
    EXPECT_EQ(std::make_pair(slices[1].x1, slices[1].y1),
              std::make_pair(slices[1].x2, slices[1].y2));
    Expect(client, "key 102 esc");
  });
}

// Figures beyond what the read-only fields' old range check allowed: OK closes all the same.
class HugeDiskSettingsDlg : public CSettingsDlg {
 public:
  HugeDiskSettingsDlg() : CSettingsDlg(FrameRegistryAccess()) {}
  // The base class fills the members from the real disk first; the large figures then replace
  // them, and UpdateData(FALSE) copies the members into the controls. In the other order the real
  // figures would win.
  win::BOOL OnInitDialog() override {
    CSettingsDlg::OnInitDialog();
    m_dwTotalSize = 3000000;
    m_dwFreeSpace = 2000000;
    m_dwUsedSpace = 1000000;
    m_strVolumeLabel = std::string(300, 'L');
    UpdateData(win::FALSE);
    return win::TRUE;
  }
};

TEST_F(SettingsDialogTest, OnlyTheEditableFieldIsValidated) {
  ASSERT_TRUE(StartReceiver());
  HugeDiskSettingsDlg dialog;
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    Expect(client, "press 102 1");
    // A refused field would have raised a box in answer to OK, so an empty line means that
    // validation passed.
    EXPECT_EQ(Line(client.Send("boxes"), "box "), "");
  });
  EXPECT_EQ(dialog.DoModal(), win::IDOK);
}

// Template 102 with its pie control sized 100 x 80.
class PieDialog : public win::CDialog {
 public:
  // The share is only remembered here, because the pie has no window until the dialog has created
  // its controls.
  explicit PieDialog(double share) : CDialog(102), share_(share) {}
  win::BOOL OnInitDialog() override {
    // Ties the template's control to this pie object, so that its own painting runs. It must come
    // first, because MoveWindow needs the window it attaches.
    pie.SubclassDlgItem(1001, this);
    pie.MoveWindow(0, 0, 100, 80);
    pie.SetFreeShare(share_);
    return win::TRUE;
  }
  CDiskUsagePie pie;

 private:
  double share_;
};

// The share is in percent, and the point is in client coordinates of the 100 x 80 control.
struct PointCase {
  double share;
  win::LONG x, y;
};

class RadialPointTest : public lvtest::HeadlessTest,
                        public ::testing::WithParamInterface<PointCase> {};

TEST_P(RadialPointTest, WalksClockwiseAroundTheClientRectangle) {
  PieDialog dialog(GetParam().share);
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    const win::POINT point = dialog.pie.RadialPoint();
    EXPECT_EQ(point.x, GetParam().x);
    EXPECT_EQ(point.y, GetParam().y);
    Expect(client, "key 102 esc");
  });
  dialog.DoModal();
}

INSTANTIATE_TEST_SUITE_P(Shares, RadialPointTest,
                         ::testing::Values(PointCase{0, 50, 1}, PointCase{10, 90, 1},
                                           PointCase{12.5, 100, 1}, PointCase{25, 100, 40},
                                           PointCase{30, 100, 56}, PointCase{40, 90, 80},
                                           PointCase{50, 50, 80}, PointCase{75, 1, 40},
                                           PointCase{90, 10, 1}, PointCase{100, 50, 1}),
                         [](const ::testing::TestParamInfo<PointCase>& info) {
                           // Test names may not hold a decimal point, so the share is written in
                           // tenths: 12.5 becomes "Percent125Tenths".
                           return "Percent" +
                                  std::to_string(static_cast<int>(info.param.share * 10)) +
                                  "Tenths";
                         });

struct PaintCase {
  const char* name;
  double share;
  std::vector<std::string> brushes;  // the slices drawn, in order
};

class PiePaintTest : public lvtest::HeadlessTest,
                     public ::testing::WithParamInterface<PaintCase> {};

// Compares the whole list of brushes, so a missing slice, an extra one or a changed order fails
// alike.
TEST_P(PiePaintTest, FreeInYellowThenUsedInBlue) {
  PieDialog dialog(GetParam().share);
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    std::vector<std::string> brushes;
    for (const Slices& s : Paint(client)) brushes.push_back(s.brush);
    EXPECT_EQ(brushes, GetParam().brushes);
    Expect(client, "key 102 esc");
  });
  dialog.DoModal();
}

// At 100 percent the radials meet as they do at 0, and a blue slice would cover the full disc. It
// is therefore left out and yellow stays visible.
INSTANTIATE_TEST_SUITE_P(
    Shares, PiePaintTest,
    ::testing::Values(PaintCase{"SomeFree", 30, {"#ffff00", "#0000ff"}},
                      // Coinciding radials make each slice the whole disc: the last one shows.
                      PaintCase{"NothingFree", 0, {"#ffff00", "#0000ff"}},
                      PaintCase{"AllFree", 100, {"#ffff00"}}),
    lvtest::CaseName<PaintCase>);

// A plain TEST_F on a parameterised fixture has no parameter, so GetParam must not be called in
// this body.
TEST_F(PiePaintTest, AFailedDrawingIsReportedOnceThePaintingIsOver) {
  PieDialog dialog(30);
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    // One failure, armed right before the requested painting, so the box that follows belongs to
    // that painting.
    platform::ui::InjectFailures("Pie", 1);
    client.Send("paint 102 1001");
    Expect(client, "wait box");
    const std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find("caption=\"Picture Failed\""), std::string::npos) << box;
    EXPECT_NE(box.find("type=0x1010 "), std::string::npos) << box;
    Expect(client, "answer top ok");
    Expect(client, "key 102 esc");
  });
  dialog.DoModal();
}

}  // namespace
