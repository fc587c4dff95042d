// --help and --version, which every program of the package answers alike: the text on standard
// output, exit status 0, and nothing else done. No runtime directory, registry or display is
// touched first, so that a user, a packaging check or a man-page generator may ask any program,
// even one that would otherwise start a controller or wait for a receiver.
#pragma once

#include <string>

namespace platform {

// The package's version, which the build names in one place (CMake's PROJECT_VERSION).
const char* PackageVersion();

// Whether the first argument is --help or --version; then `usage`, or the version line
// "<program> (lumivox) <version>", has been written to standard output and the caller returns 0 at
// once. Only the first argument counts, as in the programs' own command lines, where an argument
// after a command belongs to that command.
bool AnswerStandardOption(int argc, char** argv, const std::string& program,
                          const std::string& usage);

}  // namespace platform
