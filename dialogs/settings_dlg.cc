// The frame's settings dialog.
#include "app/main_frame.h"

// Not built yet.
void CMainFrame::RunSettingsDialog() {}
