// lumivoxctl: the receiver commands from a terminal, built on the receiver command operations and
// the receiver's client library.
#pragma once

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace lvctl {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,       // the receiver refused, is not ready, or the operation failed
  kExitUsage = 2,        // bad command line
  kExitUnreachable = 3,  // no receiver runs, or its command interface does not answer
};

// Where the tool's lines go: one call per line, without the newline. `Line` may be called from
// the client library's notification thread while `watch` runs.
class CtlOutput {
 public:
  virtual ~CtlOutput() = default;
  virtual void Line(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
};

// Runs one command line (without the program name). `watch` waits for a receiver when none runs,
// and prints notifications until `stop_event` is signalled.
int RunCtl(const std::vector<std::string>& args, CtlOutput& output, win::HANDLE stop_event);

// The line `watch` prints for one notification.
std::string DescribeNotification(std::uint32_t code, const void* data);

std::string Usage();

}  // namespace lvctl
