// A second process for the framework's tests:
//   ui_window_helper TITLE   a frame with that title; prints "ready" and lives until its standard
//                            input closes or it is killed;
//   ui_window_helper --app   an application that starts its user interface the program's way.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ui/application.h"
#include "platform/ui/window.h"

int main(int argc, char** argv) {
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
