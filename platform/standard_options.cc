/*
 * Compares argv[1] with the two options and builds the whole reply as one string before writing
 * it.
 */
#include "platform/standard_options.h"

#include <cstdio>
#include <cstring>

namespace platform {

const char* PackageVersion() {
  return LV_PACKAGE_VERSION;
}

bool AnswerStandardOption(int argc, char** argv, const std::string& program,
                          const std::string& usage) {
  if (argc < 2) return false;
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0) {
    text = usage;
  } else if (std::strcmp(argv[1], "--version") == 0) {
    // LV_PACKAGE_NAME must be a string literal, since it is joined to its neighbours at compile
    // time.
    text = program + " (" LV_PACKAGE_NAME ") " + PackageVersion() + "\n";
  } else {
    return false;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace platform
