// The frame's Signal Source command.
#include "app/main_frame.h"

// Not built yet.
void CMainFrame::RunSignalSource() {}
