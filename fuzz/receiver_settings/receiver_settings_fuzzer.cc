// libFuzzer target of the settings reader: any text gives settings or a refusal with its line,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/receiver/receiver_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lvsim::ReceiverSettings settings;
  lvsim::SettingsError error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!lvsim::ParseReceiverSettings(text, &settings, &error)) {
    if (error.line < 0 || error.reason.empty()) __builtin_trap();
  }
  return 0;
}
