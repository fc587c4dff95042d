// Pictures of the scan's two dialogs as the Qt backend draws them on a private X display: the
// progress dialog in the middle of a scan and the broadcaster selection with its rows, each checked
// on its pixels and kept for docs/images.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/main_frame.h"
#include "platform/ui/resource_types.h"
#include "resources/catalogue.h"
#include "scan/channel_scan_dlg.h"
#include "scan/select_broadcaster_dlg.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tests/platform/ui/desktop.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using platform::ui::Picture;

// Dark enough to be text.
bool IsInk(unsigned c) {
  // Red is taken without a mask, so a pixel needs zero above its low 24 bits: a set top byte would
  // make this value too large for anything to count as ink.
  return (c >> 16) < 0x50 && ((c >> 8) & 0xFF) < 0x50 && (c & 0xFF) < 0x50;
}
// The selection's and the progress bar's colour: clearly more blue than red.
bool IsHighlight(unsigned c) {
  const unsigned r = c >> 16, b = c & 0xFF;
  // The margin over red is what keeps white out: 0xFFFFFF has b = 0xFF, which is not above 0xFF +
  // 0x40. A colour such as 0x3080E0 passes, with 0xE0 above both 0x90 and 0x30 + 0x40.
  return b > 0x90 && b > r + 0x40;
}

class ScanPictureTest : public lvtest::QtBackendTest {
 protected:
  void SetUp() override {
    lvtest::QtBackendTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be asked for here before the directories are made.
    if (HasFatalFailure()) return;
    install_ = lvtest::ScratchDir() + "/install";
    std::filesystem::create_directories(install_ + "/CONFIG");
    lvtest::SetFullPath(install_);
  }

  // Control `id` of `dialog` in the picture's coordinates (its client area).
  static lvtest::Area ControlArea(win::CDialog& dialog, int id) {
    win::RECT control{}, client{}, window{};
    dialog.GetDlgItem(id)->GetWindowRect(&control);
    dialog.GetWindowRect(&window);
    dialog.GetClientRect(&client);
    // GetWindowRect gives screen coordinates with the frame included, while the picture starts at
    // the client area. The side border is half of what the window is wider than its client, and
    // the bottom border is taken to be as thick. A window from 0,0 to 306,229 with a 300 by 200
    // client has a border of 3, so dx = 3 and dy = 229 - 200 - 3 = 26, the caption falling into
    // dy.
    const win::LONG dx = window.left + ((window.right - window.left) - client.right) / 2;
    const win::LONG dy =
        window.bottom - client.bottom - ((window.right - window.left) - client.right) / 2;
    return {static_cast<int>(control.left - dx), static_cast<int>(control.top - dy),
            static_cast<int>(control.right - dx), static_cast<int>(control.bottom - dy)};
  }

  std::string install_;
};

TEST_F(ScanPictureTest, TheProgressDialogInTheMiddleOfAScan) {
  CPLRegistryAccess registry;
  // With 40 as the last channel, the channel 20 reported below is exactly half of the bar.
  win::DWORD endChannel = 40;
  ASSERT_TRUE(
      registry.SetItemRegistry(ConfigItem::PLEndChannelScan, 0, sizeof endChannel, &endChannel));
  CChannelScanDlg dialog(nullptr);
  // DoModal blocks until the dialog closes, so the driver is set up first and does its work while
  // the dialog is open. It uses the dialog by reference, which is why the dialog is declared
  // before it.
  Driver user([&](HeadlessClient& client) {
    Expect(client, "wait dialog 138");
    dialog.UpdateProgress(125, 20, 12);
    Picture picture = lvtest::KeptWindowPicture(dialog.m_hWnd, "scan-progress.png");
    const lvtest::Area bar = ControlArea(dialog, IDC_SCAN_PROGRESS);
    // Both counts stay 4 pixels away from the middle, so that the exact edge of the filled part
    // cannot tip either of them.
    const int middle = (bar.left + bar.right) / 2;
    const int done =
        lvtest::CountPixels(picture, IsHighlight, {bar.left, bar.top, middle - 4, bar.bottom});
    const int left =
        lvtest::CountPixels(picture, IsHighlight, {middle + 4, bar.top, bar.right, bar.bottom});
    EXPECT_GT(done, 100) << "half of the bar is filled";
    EXPECT_LT(left, done / 10) << "the other half is not";
    for (int id : {IDC_SCAN_CURRENT_CHANNEL, IDC_SCAN_MINUTES_LEFT, IDC_SCAN_SECONDS_LEFT,
                   IDC_SCAN_LAST_COMPATIBLE, IDC_SCAN_LAST_CHANNEL, IDC_SCAN_CANCEL}) {
      EXPECT_GT(lvtest::CountPixels(picture, IsInk, ControlArea(dialog, id)), 4)
          << "control " << id;
    }
    // Ends the modal loop from the driver; DoModal then returns the IDCANCEL checked below.
    dialog.EndAsPlainCancel();
  });
  EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
}

TEST_F(ScanPictureTest, TheSelectionWithItsRows) {
  // The table has to be on disk before the dialog opens, since its rows come from there.
  std::ofstream(install_ + "/CONFIG/brdcstr.cfg", std::ios::binary)
      << "LVXA     5  100\r\nLVXB     12  200\r\nLVXC     33  300\r\n";
  CSelectBroadcasterDlg dialog(nullptr);
  Driver user([&](HeadlessClient& client) {
    Expect(client, "wait dialog 169");
    // Rows count from 0, so this is LVXB. The highlight counted below depends on a row being
    // selected.
    Expect(client, "select 169 1053 1");
    Picture picture = lvtest::KeptWindowPicture(dialog.m_hWnd, "select-broadcaster.png");
    const lvtest::Area list = ControlArea(dialog, IDC_BROADCASTER_LIST);
    EXPECT_GT(lvtest::CountPixels(picture, IsInk, list), 150) << "headings and rows are written";
    EXPECT_GT(lvtest::CountPixels(picture, IsHighlight, list), 300)
        << "the chosen row is shown selected";
    Expect(client, "key 169 esc");
  });
  EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
}

}  // namespace
