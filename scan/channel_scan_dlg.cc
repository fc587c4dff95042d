#include "scan/channel_scan_dlg.h"

constexpr win::UINT IDD_CHANNEL_SCAN = 138;

CChannelScanDlg::CChannelScanDlg(win::CWnd* parent) : CDialog(IDD_CHANNEL_SCAN, parent) {}
CChannelScanDlg::~CChannelScanDlg() = default;

// Not built yet: the dialog is never shown.
bool CChannelScanDlg::HasLiveWindow() const {
  return false;
}
void CChannelScanDlg::UpdateProgress(unsigned, unsigned, unsigned) {}
void CChannelScanDlg::EndAsPlainCancel() {}
