#include "receiver/launcher.h"

// Not built yet: the list is not read.
win::DWORD RunLauncher(const char*) {
  return 1;
}
