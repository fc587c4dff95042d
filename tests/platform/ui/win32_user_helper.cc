// What a user does to the Windows controller's real windows, for the desktop test on Linux, which
// cannot reach them itself: a program of the Windows build, run in the controller's Wine prefix.
// Each verb does one thing and ends; its exit status tells the test how it went.
//   win32_user_helper answer CAPTION BUTTON   presses BUTTON (a dialog id) of the box CAPTION
//   win32_user_helper choose POSITION         chooses item POSITION (0: the first) of the open
//                                             popup menu, with the keys a user presses
//   win32_user_helper running PROGRAM         0 while a process of PROGRAM's name runs, else 1
// Window verbs exit 1 when the window never comes, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/platform/ui/native_user.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <tlhelp32.h>

namespace {

int Answer(const char* caption, int button) {
  lvtest::native::Window box = lvtest::native::WaitForWindow("#32770", caption);
  if (box == nullptr) {
    std::fprintf(stderr, "win32_user_helper: no box \"%s\" showed\n", caption);
    return 1;
  }
  // As the button's click reports it to the box.
  lvtest::native::Post(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  return 0;
}

int Choose(int position) {
  lvtest::native::Window menu = lvtest::native::WaitForWindow("#32768", nullptr);
  if (menu == nullptr) {
    std::fprintf(stderr, "win32_user_helper: no popup menu is open\n");
    return 1;
  }
  // The first Down selects the first item; separators are passed over, grayed items are not.
  for (int i = 0; i <= position; ++i) lvtest::native::PostKeyDown(menu, lvtest::native::kDown);
  lvtest::native::PostKeyDown(menu, lvtest::native::kReturn);
  return 0;
}

int Running(const char* program) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "win32_user_helper: CreateToolhelp32Snapshot failed (%lu)\n",
                 ::GetLastError());
    return 2;
  }
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::string seen;
  bool found = false;
  for (BOOL more = ::Process32First(snapshot, &entry); more && !found;
       more = ::Process32Next(snapshot, &entry)) {
    found = _stricmp(entry.szExeFile, program) == 0;
    seen += std::string(" ") + entry.szExeFile;
  }
  ::CloseHandle(snapshot);
  if (!found) std::fprintf(stderr, "win32_user_helper: no %s among:%s\n", program, seen.c_str());
  return found ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "answer" && argc == 4) return Answer(argv[2], std::atoi(argv[3]));
  if (verb == "choose" && argc == 3) return Choose(std::atoi(argv[2]));
  if (verb == "running" && argc == 3) return Running(argv[2]);
  std::fprintf(stderr,
               "usage: win32_user_helper answer CAPTION BUTTON | choose POSITION | running "
               "PROGRAM\n");
  return 2;
}
