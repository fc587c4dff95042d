// Console control handlers: SetConsoleCtrlHandler, for programs without windows that must end in
// order when they are asked to.
//
// The contract: SIGINT arrives as CTRL_C_EVENT and SIGTERM as CTRL_CLOSE_EVENT. Handlers run on a
// thread of their own (as Windows runs them), the one added last first, until one returns TRUE;
// when none does, the signal's default action ends the process. A null handler with add TRUE makes
// the process ignore CTRL_C_EVENT, with add FALSE restores it. Removing a handler that was never
// added fails with ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrl_type);

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

}  // namespace win
