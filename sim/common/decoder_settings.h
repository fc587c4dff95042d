// The decoding software's settings file below the installation directory, as its setup programs
// and the receiver read it: "DefaultSource" of section "ICASTDCD" names the signal source.
#pragma once

#include <optional>
#include <string>

#include "platform/win_types.h"

namespace lvsim {

inline constexpr const char* kDecoderSettingsFile = "icastdcd.ini";
inline constexpr const char* kDecoderSection = "ICASTDCD";
inline constexpr const char* kDefaultSourceKey = "DefaultSource";

// `installDirectory` + "\icastdcd.ini".
std::string DecoderSettingsPath(const std::string& installDirectory);

// The source the file names; nothing when the file or the key is missing or the value is not a
// whole number of 0 to 65535.
std::optional<win::WORD> ReadDefaultSource(const std::string& installDirectory);

// Sets "DefaultSource", keeping every other section and key of the file; false when the file
// cannot be written.
bool WriteDefaultSource(const std::string& installDirectory, win::WORD source);

}  // namespace lvsim
