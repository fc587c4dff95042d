// A second process for the framework's tests:
//   ui_window_helper TITLE   a frame with that title; prints "ready" and lives until its standard
//                            input closes or it is killed;
//   ui_window_helper --app   an application that starts its user interface the program's way;
//   ui_window_helper --session SIGNAL KIND REGISTERED
//                            a headless application (a service process when REGISTERED is 1)
//                            that sends itself SIGNAL once its frame is there. It exits with its
//                            loop's code, 42 when the loop went on after the end of the session,
//                            or 1 when its frame did not see the query and then the end of the
//                            session, each once, of the end's KIND (its lParam).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/module/module.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace {

using namespace win;

constexpr UINT kStillRunning = WM_USER + 9;
constexpr int kSurvived = 42;

class SessionApp : public CWinApp {
 public:
  struct Frame : public CFrameWnd {
    Frame() {
      Messages()
          .On(WM_QUERYENDSESSION, this, &Frame::OnQuery)
          .On(WM_ENDSESSION, this, &Frame::OnEnd)
          .On(kStillRunning, this, &Frame::OnStillRunning);
    }
    std::vector<std::pair<WPARAM, LPARAM>> seen;
    LRESULT OnQuery(WPARAM w, LPARAM l) {
      seen.push_back({w, l});
      return TRUE;
    }
    LRESULT OnEnd(WPARAM w, LPARAM l) {
      seen.push_back({w, l});
      // Queued before the framework's own WM_QUIT, if it posts one: the first quit code wins.
      PostMessage(kStillRunning);
      return 0;
    }
    LRESULT OnStillRunning(WPARAM, LPARAM) {
      PostQuitMessage(kSurvived);
      return 0;
    }
  };
  int signal_number = SIGTERM;
  bool registered = false;
  Frame frame;
  BOOL InitInstance() override {
    if (registered) RegisterServiceProcess(0, RSP_SIMPLE_SERVICE);
    frame.Create(nullptr, "session");
    m_pMainWnd = &frame;
    kill(getpid(), signal_number);
    return TRUE;
  }
};

int RunSession(int signal_number, LPARAM kind, bool registered) {
  setenv("LUMIVOX_UI", "headless", 1);
  SessionApp app;
  app.signal_number = signal_number;
  app.registered = registered;
  char arg0[] = "session";
  char* argv[] = {arg0, nullptr};
  const int code = AfxWinMain(app, 1, argv);
  const bool ok = app.frame.seen == std::vector<std::pair<WPARAM, LPARAM>>{{0, kind}, {TRUE, kind}};
  return ok ? code : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--session") {
    return RunSession(atoi(argv[2]), static_cast<win::LPARAM>(atol(argv[3])),
                      std::string(argv[4]) == "1");
  }
  if (argc == 2 && std::string(argv[1]) == "--app") {
    win::CWinApp app;
    return win::AfxWinMain(app, argc, argv);
  }
  setenv("LUMIVOX_UI", "headless", 1);
  win::CFrameWnd frame;
  if (argc < 2 || !frame.Create(nullptr, argv[1])) return 1;
  printf("ready\n");
  fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return 0;
}
