// The decoding software's side of the signal source: its setup programs below the installation
// directory and its settings file, which names the current source.
#pragma once

#include <string>

#include "platform/win_types.h"

// The setup programs, relative to the installation directory.
inline constexpr const char* kNabtsSetupProgramNt = "WC200\\mcstup32.exe";
inline constexpr const char* kNabtsSetupProgram = "WC200\\mcstup16.exe";
inline constexpr const char* kCasSetupProgram = "ICASTDCD\\setupcas.exe";

// The decoder settings file, relative to the installation directory, and the current source in it.
inline constexpr const char* kDecoderSettingsFile = "icastdcd.ini";
inline constexpr const char* kDecoderSection = "ICASTDCD";
inline constexpr const char* kDefaultSourceKey = "DefaultSource";
// What a missing key reads as.
constexpr win::INT kDefaultSourceMissing = 65535;

// The setup program for the transport library `transportDllName` on an operating system of
// `osKind`: a name that is a prefix of "NABTSD32.DLL" or of "TRANSCAS.DLL" in any case (the empty
// name among them) has one; any other has none (nullptr).
const char* SetupProgramFor(const char* transportDllName, win::DWORD osKind);

// "DefaultSource" of `settingsFile` as a 16-bit number; 65535 when the key is missing.
win::WORD ReadDefaultSource(const std::string& settingsFile);
