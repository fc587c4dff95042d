// The frame's channel-scan start (WM_START_CHANNEL_SCAN).
#include "app/main_frame.h"

// Not built yet.
win::LRESULT CMainFrame::StartChannelScan(win::WPARAM, win::LPARAM) {
  return 0;
}
