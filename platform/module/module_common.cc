#include "platform/module/module.h"

#include <atomic>
#include <cstring>

#include "platform/module/module_internal.h"
#include "platform/process/process.h"

namespace platform {
namespace {

std::atomic<bool> g_service_process_registered{false};
std::atomic<int> g_failing_loads{0};
std::atomic<int> g_failing_lookups{0};

}  // namespace

bool TakeInjectedFailure(ModuleCall call) {
  std::atomic<int>& count = call == ModuleCall::kLoadLibrary ? g_failing_loads : g_failing_lookups;
  int left = count.load();
  while (left > 0) {
    if (count.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

bool IsServiceProcessRegistered() {
  return g_service_process_registered.load();
}

void InjectModuleFailures(const char* call, int count) {
  if (std::strcmp(call, "LoadLibraryA") == 0) g_failing_loads = count;
  if (std::strcmp(call, "GetProcAddress") == 0) g_failing_lookups = count;
}

}  // namespace platform

namespace win {

DWORD RegisterServiceProcess(DWORD process_id, DWORD type) {
  if (process_id != 0 && process_id != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (type != RSP_SIMPLE_SERVICE && type != RSP_UNREGISTER_SERVICE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  platform::g_service_process_registered.store(type == RSP_SIMPLE_SERVICE);
  return 1;
}

}  // namespace win
