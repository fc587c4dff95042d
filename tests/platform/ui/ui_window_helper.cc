// A second process with a frame of the given title; it prints "ready" and lives until its standard
// input closes or it is killed.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "platform/ui/window.h"

int main(int argc, char** argv) {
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
