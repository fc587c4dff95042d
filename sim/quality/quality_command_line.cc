/*
 * Turns the meter's arguments into a channel number and a library name in one pass, splitting each
 * argument into a switch letter and the text attached to it. The first argument that does not fit
 * ends the pass with a reason; whether both switches came is checked after the loop.
 */
#include "sim/quality/quality_command_line.h"

#include <charconv>

namespace lvsim {

bool ParseQualityCommandLine(const std::vector<std::string>& arguments, QualityOptions* options,
                             std::string* error) {
  bool have_channel = false, have_transport = false;
  for (const std::string& argument : arguments) {
    // "-D5" splits into D and "5"; an argument without the dash or shorter than two characters
    // gets the zero letter and is reported as unknown.
    char letter = argument.size() >= 2 && argument[0] == '-' ? argument[1] : '\0';
    std::string value = argument.size() >= 2 ? argument.substr(2) : std::string();
    if (letter == 'D' || letter == 'd') {
      if (have_channel) {
        *error = "the data channel is given twice (" + argument + ")";
        return false;
      }
      std::uint32_t channel = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), channel);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        *error =
            "the data channel must be a whole number from 0 to 4294967295, not \"" + value + "\"";
        return false;
      }
      options->data_channel = channel;
      have_channel = true;
    } else if (letter == 'T' || letter == 't') {
      if (have_transport) {
        *error = "the transport library is given twice (" + argument + ")";
        return false;
      }
      // A bare -T is accepted with an empty name, while a bare -D is refused above.
      options->transport_library = value;
      have_transport = true;
    } else {
      *error = "unknown argument \"" + argument + "\"";
      return false;
    }
  }
  if (!have_channel || !have_transport) {
    *error = !have_channel ? "no data channel (-D) given" : "no transport library (-T) given";
    return false;
  }
  return true;
}

}  // namespace lvsim
