#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace lvtest {

// A test case's name from a table's phrase ("empty xdg is unset" becomes "EmptyXdgIsUnset"), as
// GoogleTest takes only letters, digits and underscores in a name.
inline std::string CaseName(std::string_view phrase) {
  std::string name;
  bool word_start = true;
  for (char c : phrase) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return name;
}

}  // namespace lvtest
