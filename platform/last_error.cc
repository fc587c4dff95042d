/*
 * Keeps one error number per thread, ERROR_SUCCESS until that thread sets another.
 */
#include "platform/last_error.h"

namespace win {
namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

}  // namespace win
