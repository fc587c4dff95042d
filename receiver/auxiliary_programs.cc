// The frame's commands that start outside programs: the upgrade program, the quality meter and the
// double-click program, and the upgrade announcement's check.
#include "app/main_frame.h"

// Not built yet.
void CMainFrame::RunDoubleClickProgram() {}
void CMainFrame::CheckUpgrade() {}
void CMainFrame::RunUpgrade() {}
void CMainFrame::RunQualityMeter() {}
