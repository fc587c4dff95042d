// The channel-scan start (WM_START_CHANNEL_SCAN): wParam 0 starts a scan the user asked
// for, 1 follows a scan the receiver started by itself with the progress dialog, 2 without it.
#include "scan/channel_scan.h"

#include "command/receiver_commands.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"

namespace {

constexpr win::WPARAM kUserScan = 0;
constexpr win::WPARAM kShownAutomaticScan = 1;

}  // namespace

CChannelScan::CChannelScan(CFrameHub& hub)
    : m_hub(hub), m_pChannelScanDlg(std::make_unique<CChannelScanDlg>(&hub)) {}

CChannelScan::~CChannelScan() = default;

win::LRESULT CChannelScan::StartChannelScan(win::WPARAM wParam, win::LPARAM) {
  win::CWaitCursor wait;
  SetDialogCommandFlags(false);
  if (wParam == kUserScan && !::StartChannelScan(NotificationHandle.load())) {
    wait.Restore();
    ShowMessage(nullptr, IDS_SCAN_START_FAILED, IDS_SCAN_START_FAILED_CAPTION, kBoxError, 1,
                win::IDOK);
    SetDialogCommandFlags(true);
    return 0;
  }
  wait.Restore();
  ChannelScanDlg().IconBlinker().Start();
  if (wParam == kUserScan || wParam == kShownAutomaticScan) ChannelScanDlg().DoModal();
  return 1;
}

void CChannelScan::EndScanDisplay() {
  m_pChannelScanDlg->EndAsPlainCancel();
  m_pChannelScanDlg->IconBlinker().Stop();
}
