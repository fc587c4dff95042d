// The decoding software's signal-source setup programs (stand-ins): WC200\mcstup32.exe and
// WC200\mcstup16.exe for the NABTS transport, ICASTDCD\setupcas.exe for the second transport. Each
// shows one dialog that lists its transport's signal sources with the one in icastdcd.ini chosen,
// and OK writes the chosen one to "DefaultSource"; Cancel, or OK without a choice, writes nothing.
#pragma once

#include <span>
#include <string>

#include "platform/win_types.h"

namespace lvsim {

struct SignalSource {
  win::WORD number;  // what "DefaultSource" holds
  const char* name;
};

struct SetupProgram {
  const char* caption;
  std::span<const SignalSource> sources;
};

extern const SetupProgram kNabtsSetup;
extern const SetupProgram kCasSetup;

// The installation directory of a setup program started as `programPath` (its folder's parent).
std::string InstallDirectoryOf(const std::string& programPath);

// Runs the program's dialog; the process's exit code.
int RunSignalSourceSetup(const SetupProgram& program, int argc, char** argv);

}  // namespace lvsim
