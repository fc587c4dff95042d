// A tiny line language over the kernel-object calls, so that one test can drive the same steps in
// another thread of its process or in a helper process. Each command line gives one reply line:
// "<result> <last error>", where the result is 1 or 0 for handles and BOOLs, the DWORD of a wait,
// or the text read from a view.
//
//   event VAR NAME MANUAL INITIAL     openevent VAR NAME        set VAR     reset VAR
//   mutex VAR NAME OWNER              openmutex VAR NAME        release VAR
//   semaphore VAR NAME INITIAL MAX    opensemaphore VAR NAME    post VAR COUNT  (result: previous)
//   section VAR NAME SIZE             opensection VAR NAME      map VAR     unmap VAR
//   write VAR OFFSET TEXT             read VAR OFFSET LENGTH
//   wait VAR MS                       waitany MS VAR...         close VAR
//   pid                               (result: the process id)
//   turns VAR KIND COUNT single|any   (KIND mutex, semaphore or event; result: turns completed)
//   threadturns KIND ROUNDS COUNT single|any   (two threads, an unnamed object; result: rounds
//   done)
// MS is a number or "inf". The command "exit" ends the interpreter without closing anything.
#pragma once

#include <map>
#include <string>

#include "platform/kernel/kernel_objects.h"

namespace lvtest {

class ObjectScript {
 public:
  // The reply to one command; false for "exit".
  bool Run(const std::string& line, std::string* reply);
  // Unmaps every view and closes every handle the script still has: what the end of a process would
  // do, for a script that ran in a thread of a process that goes on.
  void CloseEverything();

 private:
  std::map<std::string, win::HANDLE> handles_;
  std::map<std::string, char*> views_;
};

}  // namespace lvtest
