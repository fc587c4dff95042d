// The application object and the program's entry.
#pragma once

#include <string>

#include "platform/ui/window.h"

namespace win {

class CWinApp : public CCmdTarget {
 public:
  CWinApp();
  ~CWinApp() override;

  // The instance start-up hook: FALSE ends the program (after ExitInstance), TRUE runs the loop.
  virtual BOOL InitInstance();
  // The instance exit hook; its result is the process exit code.
  virtual int ExitInstance();
  // The message loop: returns ExitInstance() once WM_QUIT arrived.
  virtual int Run();
  // Whether the program can do what `commandLine` asks without a display: then, where none can be
  // had, it runs on the console backend (its boxes said on standard error) instead of refusing.
  virtual bool RunsWithoutDisplay(const std::string& /*commandLine*/) const { return false; }
  void BeginWaitCursor();
  void EndWaitCursor();

  CWnd* m_pMainWnd = nullptr;
  // The command line after the program name, as the platform delivers it.
  std::string m_lpCmdLine;
  HINSTANCE m_hInstance = nullptr;
  int exit_code() const { return exit_code_; }

 private:
  friend int AfxWinMain(CWinApp& app, int argc, char** argv);
  friend class CWnd;
  int exit_code_ = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// Runs the message loop of the user-interface thread until WM_QUIT; returns its exit code.
int RunMessageLoop();

// The program's entry: starts the backend that LUMIVOX_UI chooses ("qt", the default, or
// "headless"), runs InitInstance and, when it asks for it, the loop. SIGTERM, and on the desktop
// the session manager's shutdown or log-out, reach the main window as WM_QUERYENDSESSION (lParam 0)
// followed by WM_ENDSESSION (TRUE, 0); SIGHUP reaches it as the same pair with lParam
// ENDSESSION_LOGOFF. After WM_ENDSESSION the loop ends, unless it was a log-off and the process
// registered itself with RegisterServiceProcess. Without a display and without LUMIVOX_UI=headless
// it says so in one line and returns 1.
int AfxWinMain(CWinApp& app, int argc, char** argv);

// Whether a log-off leaves this process running: it does once the process has registered itself
// with RegisterServiceProcess.
bool SurvivesLogoff();

}  // namespace win
