// The launcher list: the programs named Launcher0, Launcher1, ... that are told about the
// receiver's life (/START, /STOP) and the desktop's (/BOOTUP, /SHUTDOWN).
#pragma once

#include "platform/win_types.h"

// Starts every listed program with `switchText` appended, without waiting; always 1.
win::DWORD RunLauncher(const char* switchText);
