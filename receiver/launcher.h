// The launcher list: the programs named Launcher0, Launcher1, ... that are told about the
// receiver's life (/START, /STOP) and the desktop's (/BOOTUP, /SHUTDOWN); and the one way every
// outside program of the controller is started.
#pragma once

#include <string>

#include "platform/win_types.h"

// Starts every listed program with `switchText` appended, in the order of the list and without
// waiting; always 1. The list ends at the first missing value; an empty value is skipped.
win::DWORD RunLauncher(const char* switchText);

// Starts `commandLine` (the program is its first token) at normal priority with the controller's
// environment, in `currentDirectory` or the controller's own when null; nothing of the process is
// kept. TRUE when it started.
win::BOOL StartOutsideProgram(const std::string& commandLine,
                              const char* currentDirectory = nullptr);
