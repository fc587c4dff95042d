// The end of the session from the console: Ctrl+C, Ctrl+Break, the console's close and the
// system's shutdown are a shutdown, a log-off is a log-off. A program with windows hears the
// session's end on its main window too (WM_QUERYENDSESSION, in the Win32 backend).
#include "platform/ui/session_end.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace platform::ui {
namespace {

BOOL WINAPI OnConsoleEvent(::DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // This thread is the console's own; the messages run on the window thread, which ends its
      // loop after them.
      EndSession(SessionEnd::kShutdown);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      EndSession(SessionEnd::kLogOff);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallEndOfSession() {
  static bool installed = false;
  if (installed) return;
  if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    std::fprintf(
        stderr,
        "lumivox-ui: no end of session from the console: SetConsoleCtrlHandler: error %lu\n",
        ::GetLastError());
    return;
  }
  installed = true;
}

}  // namespace platform::ui
