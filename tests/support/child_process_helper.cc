// child_process_helper HOW PIDS_FILE: starts a shell that starts a sleep in its group and writes
// "SHELL_PID SLEEP_PID" to PIDS_FILE, then, once the file is written, ends HOW: "exit" (exit(3)
// without the child's destructor), "exception" (an exception no one catches), "sigterm", "sigkill"
// (sent to itself), or "timeout" (waits for the shell as a test would, with ctest's time-out for
// the case said to be 6 s).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[1];
  const std::string pids = argv[2];
  if (how == "timeout") {
    setenv("LUMIVOX_TEST_TIMEOUT", "6", 1);
    lvtest::KillChildrenBeforeTimeOut();
  }
  auto* shell = new lvtest::ChildProcess(
      {"/bin/sh", "-c",
       "sleep 300 & echo $$ $! > " + pids + ".part && mv " + pids + ".part " + pids + " && wait"});
  while (access(pids.c_str(), F_OK) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (how == "exit") exit(3);
  if (how == "exception") throw std::runtime_error("not caught");
  if (how == "sigterm") raise(SIGTERM);
  if (how == "sigkill") raise(SIGKILL);
  if (how == "timeout") return shell->Wait(std::chrono::seconds(60)) == 128 + SIGKILL ? 0 : 1;
  return 2;
}
