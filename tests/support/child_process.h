// The programs a test starts, each in a process group of its own that does not outlive the test.
// On Windows the group is a job object that ends with the test process however it ends; the
// signals below are then terminations with the exit code 128 + N, and Fork is Linux's alone.
// The group is killed when its ChildProcess goes (a failed ASSERT or an exception unwinds to it),
// when the test process exits, when it dies of a signal it can catch (an uncaught exception's
// abort, an interrupt, a crash), when a sanitizer ends it, and a few seconds before ctest's
// time-out would kill it with SIGKILL, which no process can catch. Should the test process be
// killed all the same, the child it started directly gets SIGKILL as its parent dies; what that
// child started in turn is left to test.sh, which names and kills whatever a suite left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lvtest {

struct ChildOptions {
  // "NAME=value" sets NAME in the child's environment, which is otherwise the test's; "NAME" alone
  // leaves NAME out.
  std::vector<std::string> env;
  // argv[0] as the program sees it; empty: the program as the test named it.
  std::string shown_name;
  // The child's working directory; empty: the test's.
  std::string working_dir;
  // Descriptors of the test's that the child gets as its standard input, output and error (-1: the
  // test's own). The test keeps its descriptors and closes them when it is done with them.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A file that takes the standard output instead (created when missing, emptied unless `appends`);
  // with `errors_too` the standard error as well.
  std::string output_file;
  bool appends = false;
  bool errors_too = false;
  // The standard input reads from /dev/null, as a program started from a desktop's menu does.
  bool no_input = false;
};

// The status of a child that was killed (SIGKILL, or on Windows its group's termination), as Wait
// gives it.
inline constexpr int kKilledStatus = 128 + 9;

// How long a wait for a child's end goes on by default before the test gives up on the child: a
// guard against a hang, not a measure of speed.
inline constexpr std::chrono::seconds kChildHangGuard{60};

class ChildProcess {
 public:
  // Starts the program argv[0] (a path, or a name looked up in PATH) with the arguments after it.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  // Runs `body` in a forked copy of the test process instead, for a test of what platform code does
  // in a process of its own or when that process dies; what `body` returns is the exit code.
  static ChildProcess Fork(const std::function<int()>& body);
  // Kills the child's group when the child still runs, and collects the child.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The status of the end, when the child has ended within `limit`, as a shell reports it: the exit
  // code, or 128 + N after signal N. None while it still runs.
  std::optional<int> WaitAtMost(std::chrono::milliseconds limit);
  // Waits for the end; a child still running after `limit` is reported (a failure of the test) and
  // killed with its group. The status as WaitAtMost gives it.
  int Wait(std::chrono::seconds limit = kChildHangGuard);
  // The status as waitpid reported it, once the child has ended (0 before).
  int RawStatus() const { return raw_status_.value_or(0); }
  bool Running();
  // Sends `signal_number` to the child alone.
  void Signal(int signal_number);
  // Kills the child and whatever it started in its group, and collects the child.
  void KillGroup();

 private:
  ChildProcess() = default;
  // Collects the child if it has ended (waiting for it when `block`); whether it has.
  bool Collect(bool block);

  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> raw_status_;
#ifdef _WIN32
  // The process, and the job that holds it and what it starts (its group).
  void* process_ = nullptr;
  void* job_ = nullptr;
#endif
};

// What goes wrong with a child (it cannot start, or outlives its wait) goes to `report`: test_main
// makes it a failure of the running test. Without one it goes to the standard error.
void ReportChildFailuresThrough(void (*report)(const std::string& failure));

// Kills the group of every child still running; fit for a signal handler.
void KillEveryChildGroup();

// Kills the children's groups a few seconds before ctest's time-out for this test case
// (LUMIVOX_TEST_TIMEOUT, which lv_add_test sets), so that the test's own waits end and it reports
// its failures instead of being killed with the children left running.
void KillChildrenBeforeTimeOut();

}  // namespace lvtest
