// The frame's daily re-initialisation and its restart attempts.
#include "app/main_frame.h"

// Not built yet.
void CMainFrame::StopForRestart(int) {}
void CMainFrame::OnReinitTimer() {}
void CMainFrame::OnRetryTimer() {}
void CMainFrame::ComputeReinitTime() {}
void CMainFrame::ScheduleReinit(bool) {}
