// The frame's receiver start and stop sequences.
#include "app/main_frame.h"

// Not built yet: the receiver counts as not started.
win::BOOL CMainFrame::StartReceiver(int) {
  return win::FALSE;
}
win::BOOL CMainFrame::StopReceiver(int) {
  return win::TRUE;
}
win::BOOL CMainFrame::ReadTransportDll() {
  return win::FALSE;
}
bool CMainFrame::ReadScanDisplaySetting() {
  return false;
}
