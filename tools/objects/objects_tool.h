// lumivox-objects: looks at and works the named kernel objects of the user's runtime directory, so
// that users and scripts can see what is alive and announce events ("PLSYSTRAY_LOGON_EVENT").
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lvtools {

// Exit codes.
constexpr int kExitOk = 0;        // done; for wait: signalled (or the mutex was acquired)
constexpr int kExitTimedOut = 1;  // wait: the time-out passed
constexpr int kExitUsage = 2;     // bad command line
constexpr int kExitNoObject = 3;  // no live object of that name, or one of a kind the verb refuses
constexpr int kExitFailed = 4;    // a system call failed

// The usage text, for --help and for a bad command line.
extern const char kObjectsToolUsage[];

// Runs one command line (without the program name); writes results to `out`, errors to `err`.
int RunObjectsTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace lvtools
