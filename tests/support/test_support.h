// What every test process shares: a scratch directory of its own, in which its runtime directory
// and registry live, and the paths of the helper programs that multi-process tests start.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// A case of a portable test file that is Linux's alone: TEST(Suite, LV_LINUX_ONLY(Name)). The
// Windows build keeps it, disabled (ctest lists it as not run); a case that does not even compile
// there stands in `#ifndef _WIN32`, and a whole file in lv_add_test's LINUX_SOURCES.
#ifdef _WIN32
#define LV_LINUX_ONLY(name) DISABLED_##name
#else
#define LV_LINUX_ONLY(name) name
#endif

namespace lvtest {

// The scratch directory of this test process (removed when the process ends normally).
const std::string& ScratchDir();

// The directory that holds the test executables and their helper programs.
std::string TestBinaryDir();

// The directory that holds the product's programs and stand-ins (build/bin).
std::string ProgramDir();

// The bytes of the file at `path`; empty when it cannot be read.
std::string FileContents(const std::string& path);

// Makes the file at `path` hold `bytes` and nothing else.
void WriteFile(const std::string& path, const std::string& bytes);

// Makes a pipe (read end first) whose ends the programs the test starts do not inherit: a child
// gets the end that ChildOptions hands it. Throws when the system has none to give.
void MakePipe(int ends[2]);

// Sets NAME to `value` in this process's environment, which the programs it starts inherit.
void SetEnvironment(const char* name, const std::string& value);

// The pace of the platform clock for tests whose programs run with time going fast:
// LUMIVOX_TEST_TIME_SCALE when it is set (test.sh slows time down under the sanitizers, which slow
// every program down several times), else 0.05, twenty times as fast.
const char* TestTimeScale();

// Asks `condition` again every 10 ms until it holds or `seconds` have passed (a guard against a
// hang, not a timing), for what other threads and processes do at their own pace.
bool Eventually(const std::function<bool()>& condition, int seconds = 30);

// The receiver stand-in's one-at-a-time mutex.
inline constexpr const char* kReceiverInstanceMutex = "LvoxRcvr_Instance";

// Waits (at most 30 s) until no process holds the named mutex. The named objects of a process that
// was killed may outlive the moment its handle is signalled by a little; a test that starts the
// next such process waits for them to be gone, as a test in a process of its own never has to.
void WaitUntilNoProcessHolds(const char* mutex_name);

// Watches the process's umask from a thread of its own for as long as it lives. The umask belongs
// to the whole process: code that sets it for a moment, even only to read it back, changes the mode
// of whatever file another thread makes in that moment.
class UmaskWatch {
 public:
  // Watches for any mask other than `expected`, the one the test has set.
  explicit UmaskWatch(mode_t expected);
  ~UmaskWatch();
  UmaskWatch(const UmaskWatch&) = delete;
  UmaskWatch& operator=(const UmaskWatch&) = delete;
  // Stops watching; whether another mask was seen meanwhile.
  bool SawAnotherMask();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> saw_another_{false};
  std::thread watcher_;
};

}  // namespace lvtest
