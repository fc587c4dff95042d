// The frame's Select Broadcaster dialog.
#include "app/main_frame.h"

// Not built yet.
void CMainFrame::RunSelectBroadcasterDialog() {}
