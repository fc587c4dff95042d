// The frame's About box.
#include "app/main_frame.h"

// Not built yet.
void CMainFrame::RunAboutDialog() {}
