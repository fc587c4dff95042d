#include "platform/console/console.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

// Windows calls its handlers with its own DWORD and calling convention: one native handler of ours
// calls the process's handlers in the order Windows would, the one added last first.
namespace win {
namespace {

struct Handlers {
  std::mutex mutex;
  std::vector<PHANDLER_ROUTINE> added;
  bool installed = false;
};

Handlers& TheHandlers() {
  static Handlers handlers;
  return handlers;
}

::BOOL WINAPI CallHandlers(::DWORD ctrl_type) {
  std::vector<PHANDLER_ROUTINE> added;
  {
    Handlers& handlers = TheHandlers();
    std::lock_guard lock(handlers.mutex);
    added = handlers.added;
  }
  for (auto handler = added.rbegin(); handler != added.rend(); ++handler) {
    if ((*handler)(static_cast<DWORD>(ctrl_type))) return TRUE;
  }
  return FALSE;  // Windows goes on to its default handler, which ends the process
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (handler == nullptr) return ::SetConsoleCtrlHandler(nullptr, add);
  Handlers& handlers = TheHandlers();
  std::lock_guard lock(handlers.mutex);
  if (add) {
    if (!handlers.installed) {
      if (!::SetConsoleCtrlHandler(CallHandlers, TRUE)) return FALSE;
      handlers.installed = true;
    }
    handlers.added.push_back(handler);
    return TRUE;
  }
  auto found = std::find(handlers.added.rbegin(), handlers.added.rend(), handler);
  if (found == handlers.added.rend()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  handlers.added.erase(std::next(found).base());
  return TRUE;
}

}  // namespace win
