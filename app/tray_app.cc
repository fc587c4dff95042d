#include "app/tray_app.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <cstdio>

#include "hub/message_catalogue.h"
#include "platform/system/version.h"

// Only bit 31 and the tested low bits count. 0x80000A04 masked with 0x80000004 gives 0x80000004,
// so it is Windows 95; 0x80000003 fails that test and matches Win32s.
win::DWORD ClassifyOsVersion(win::DWORD version) {
  if ((version & 0x80000000u) == 0) return OsNt;
  if ((version & OsWindows95) == OsWindows95) return OsWindows95;
  if ((version & OsWin32s) == OsWin32s) return OsWin32s;
  return OsUnsupported;
}

bool IsExternalStopCommand(const std::string& commandLine) {
  return strcasecmp(commandLine.c_str(), "STOP") == 0;
}

CTrayApp::CTrayApp() = default;

CTrayApp::~CTrayApp() {
  // The watcher has no end of its own but the ordered end, which posts the frame's end before it
  // returns; otherwise it waits until the process ends.
  if (m_bootupWatcher.joinable()) {
    // The thread sets this flag as its last act, so the join returns almost at once. Destroying a
    // thread that is still joinable would terminate the program, hence the detach otherwise.
    if (m_bootupWatcherEnded.load()) {
      m_bootupWatcher.join();
    } else {
      m_bootupWatcher.detach();
    }
  }
}

win::BOOL CTrayApp::InitInstance() {
  if (IsExternalStopCommand(m_lpCmdLine)) {
    SendExternalStop();
    return win::FALSE;
  }

  char title[256];
  if (win::LoadStringA(m_hInstance, IDR_MAINFRAME, title, sizeof title) <= 0) title[0] = '\0';
  if (char* end = strchr(title, '\n')) *end = '\0';
  if (win::HWND running = win::FindWindowA(nullptr, title)) {
    // No box, as a second start from the autostart entry or the menu must not trouble the user;
    // a terminal is told why nothing happens (scripts/demo.sh relies on it).
    win::DWORD owner = 0;
    if (win::GetWindowThreadProcessId(running, &owner) != 0) {
      std::fprintf(stderr,
                   "lumivox-tray: a controller already runs (process %lu); this one ends "
                   "(`lumivox-tray STOP` ends the other)\n",
                   static_cast<unsigned long>(owner));
    } else {
      std::fprintf(stderr,
                   "lumivox-tray: a controller already runs; this one ends "
                   "(`lumivox-tray STOP` ends the other)\n");
    }
    return win::FALSE;
  }

  m_pMainFrame = std::make_unique<CMainFrame>();
  if (!m_pMainFrame->LoadFrame(IDR_MAINFRAME, win::WS_OVERLAPPEDWINDOW, nullptr)) {
    m_pMainFrame.reset();
    return win::FALSE;
  }
  m_pMainFrame->ShowWindow(win::SW_HIDE);
  m_pMainFrame->UpdateWindow();
  m_pMainWnd = m_pMainFrame.get();

  OsKind = ClassifyOsVersion(win::GetVersion());
  switch (OsKind) {
    case OsNt:
      // The controller runs there without its Windows 95 service mode.
      ShowMessage(nullptr, IDS_WRONG_OS_VERSION, IDS_WRONG_OS_VERSION + 1, kBoxError, 1, 1);
      break;
    case OsWindows95:
      RunWindows95Setup();
      break;
    default:
      ShowMessage(nullptr, IDS_WRONG_OS_VERSION, IDS_WRONG_OS_VERSION + 1, kBoxError, 1, 1);
      m_exitCode = 1;
      return win::FALSE;
  }

  Run();
  if (OsKind == OsWindows95) RunShutdownLaunch();
  return win::FALSE;
}

int CTrayApp::ExitInstance() {
  RunExitWork();
  int frameworkCode = CWinApp::ExitInstance();
  return m_exitCode != 0 ? m_exitCode : frameworkCode;
}
