#include "platform/ui/application.h"

#include <stdio.h>
#include <string.h>

#include "platform/module/module.h"
#include "platform/ui/session_end.h"
#include "platform/ui/ui_core.h"

namespace win {
namespace {

CWinApp* g_app = nullptr;

}  // namespace
}  // namespace win

namespace platform::ui {

void EndSession(SessionEnd how) {
  // Both messages and the end of the loop in one go on the window thread, so that nothing the
  // handlers post can overtake the end; the main window is looked up there too, as the window
  // thread sets it.
  RunOnUiThread([how] {
    win::CWnd* main = win::AfxGetMainWnd();
    win::HWND hwnd = main != nullptr ? main->m_hWnd : nullptr;
    if (hwnd == nullptr || !win::IsWindow(hwnd)) {
      win::PostQuitMessage(0);
      return;
    }
    win::LPARAM kind = how == SessionEnd::kLogOff ? win::ENDSESSION_LOGOFF : 0;
    Trace(std::string("end of session: ") + (how == SessionEnd::kLogOff ? "log-off"
                                             : how == SessionEnd::kShutdown
                                                 ? "shutdown"
                                                 : "shutdown cancelled"));
    bool may_end = win::SendMessageA(hwnd, win::WM_QUERYENDSESSION, 0, kind) != win::FALSE;
    // Another program refused: the session goes on, whatever this window answered.
    if (how == SessionEnd::kCancelled) may_end = false;
    win::SendMessageA(hwnd, win::WM_ENDSESSION, may_end ? win::TRUE : win::FALSE, kind);
    if (may_end && (kind == 0 || !win::SurvivesLogoff())) win::PostQuitMessage(0);
  });
}

}  // namespace platform::ui

namespace win {

CWinApp::CWinApp() {
  g_app = this;
}
CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
  return TRUE;
}

int CWinApp::ExitInstance() {
  platform::ui::Core& core = platform::ui::TheCore();
  std::lock_guard lock(core.mutex);
  return core.quit_code;
}

int CWinApp::Run() {
  exit_code_ = RunMessageLoop();
  return ExitInstance();
}

void CWinApp::BeginWaitCursor() {
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
}
void CWinApp::EndWaitCursor() {
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
}

CWinApp* AfxGetApp() {
  return g_app;
}
CWnd* AfxGetMainWnd() {
  return g_app != nullptr ? g_app->m_pMainWnd : nullptr;
}

bool SurvivesLogoff() {
  return platform::IsServiceProcessRegistered();
}

int AfxWinMain(CWinApp& app, int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  const char* slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
  const std::string program = slash != nullptr ? slash + 1 : (argc > 0 ? argv[0] : "lumivox");
  std::string error;
  if (!platform::ui::EnsureBackend(&error) &&
      !(app.RunsWithoutDisplay(command_line) && platform::ui::UseConsoleBackend(program))) {
    fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return 1;
  }
  app.m_lpCmdLine = command_line;
  app.m_hInstance = AfxGetInstanceHandle();
  platform::ui::InstallEndOfSession();
  if (!app.InitInstance()) return app.ExitInstance();
  return app.Run();
}

}  // namespace win
