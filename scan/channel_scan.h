// The channel scan and the broadcasters as the frame hosts them: the scan's start with its
// progress dialog and blinking icon, the Select Broadcaster dialog and the signal source. The
// frame owns one and calls these steps from its handlers; they reach the frame, and through it
// receiver control, only through the CFrameHub it hands them.
#pragma once

#include <memory>

#include "hub/frame_hub.h"
#include "scan/channel_scan_dlg.h"

class CChannelScan {
 public:
  explicit CChannelScan(CFrameHub& hub);
  ~CChannelScan();
  CChannelScan(const CChannelScan&) = delete;
  CChannelScan& operator=(const CChannelScan&) = delete;

  // WM_START_CHANNEL_SCAN: wParam 0 starts a scan the user asked for, 1 follows a scan the
  // receiver started by itself with the progress dialog, 2 without it. 1 when the scan is shown
  // as running.
  win::LRESULT StartChannelScan(win::WPARAM wParam, win::LPARAM lParam);
  // The Select Broadcaster dialog, after the frame's opening sequence cleared its flags.
  void RunSelectBroadcasterDialog();
  // The Signal Source command: the decoding software's setup program, and a new scan offered when
  // the user changed the source there.
  void RunSignalSource();

  // A scan that cannot finish any more (the receiver ended): its progress dialog closed, the
  // icon's blinking ended.
  void EndScanDisplay();

  // The one channel-scan progress dialog, shown again for each scan.
  CChannelScanDlg& ChannelScanDlg() { return *m_pChannelScanDlg; }

 private:
  CFrameHub& m_hub;
  std::unique_ptr<CChannelScanDlg> m_pChannelScanDlg;
};
