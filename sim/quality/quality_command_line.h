// The quality meter's command line: -D<data channel> -T<transport library>, as the controller
// builds it (lower-cased, so the switch letters are taken in either case).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lvsim {

struct QualityOptions {
  std::uint32_t data_channel = 0;
  std::string transport_library;  // may be empty: the controller could not read it
};

// Reads the arguments after the program name: each switch exactly once, in any order, nothing
// else. False with the reason when the line cannot be read.
bool ParseQualityCommandLine(const std::vector<std::string>& arguments, QualityOptions* options,
                             std::string* error);

}  // namespace lvsim
