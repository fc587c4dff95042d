/*
 * Keeps one number, the signal source, in an ini file below an installation directory. Reading and
 * writing build the path through the same function, so a value written is looked for in the same
 * place by the next read.
 */
#include "sim/common/decoder_settings.h"

#include <charconv>

#include "platform/profile/profile.h"

namespace lvsim {

std::string DecoderSettingsPath(const std::string& installDirectory) {
  std::string path = installDirectory;
  // A directory that already ends in either kind of slash gets no second separator, and an empty
  // one yields the bare file name.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + kDecoderSettingsFile;
}

std::optional<win::WORD> ReadDefaultSource(const std::string& installDirectory) {
  char text[32] = {};
  win::GetPrivateProfileStringA(kDecoderSection, kDefaultSourceKey, "", text, sizeof text,
                                DecoderSettingsPath(installDirectory).c_str());
  const std::string value = text;
  unsigned number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The end check refuses trailing characters: "12a" stops at the a. "70000" parses but does not
  // fit a WORD.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      number > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<win::WORD>(number);
}

bool WriteDefaultSource(const std::string& installDirectory, win::WORD source) {
  return win::WritePrivateProfileStringA(kDecoderSection, kDefaultSourceKey,
                                         std::to_string(source).c_str(),
                                         DecoderSettingsPath(installDirectory).c_str()) != 0;
}

}  // namespace lvsim
