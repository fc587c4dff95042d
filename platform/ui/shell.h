// The notification area: icons by (window, id) with NOTIFYICONDATA semantics.
//   NIM_ADD fails when the icon exists already, NIM_MODIFY and NIM_DELETE when it does not; a
//   record whose cbSize is neither 88 nor sizeof(NOTIFYICONDATAA), or whose window is not a window
//   of this process, fails; the notification area itself may refuse an icon. Mouse events on the
//   icon reach hWnd as uCallbackMessage with wParam uID and lParam the mouse message.
#pragma once

#include "platform/ui/ui_types.h"

namespace win {

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

}  // namespace win
