// The frame's reception statistics dialog.
#include "app/main_frame.h"

// Not built yet.
void CMainFrame::RunStatisticsDialog() {}
