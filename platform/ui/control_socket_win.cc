// The control socket is a Unix stream socket, which Windows (and Wine) does not offer to these
// programs: on Windows a program is driven through its real windows, as a user drives it.
#include "platform/ui/ui_core.h"

#include <cstdio>

namespace platform::ui {

void StartControlSocket() {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr,
               "lumivox-ui: no control socket on this system (it is a Unix socket); the program's "
               "windows are driven as a user drives them\n");
  std::fflush(stderr);
}

void StopControlSocket() {}

}  // namespace platform::ui
