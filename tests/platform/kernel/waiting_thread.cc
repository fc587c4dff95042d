/*
 * Runs one wait on a thread of its own and, on Linux, watches through /proc for that thread to
 * fall asleep in it. The thread publishes its id, runs the wait, stores the result and only then
 * raises finished_; the polling methods go by the id and the flag, and Result joins before it
 * reads.
 */
#include "tests/platform/kernel/waiting_thread.h"

#ifndef _WIN32
#include <sched.h>
#include <unistd.h>
#endif

#include <fstream>
#include <string>

namespace lvtest {

WaitingThread::WaitingThread(std::function<win::DWORD()> wait)
    : thread_([this, wait = std::move(wait)] {
#ifndef _WIN32
        tid_.store(gettid());
#endif
        result_ = wait();
        finished_.store(true);
      }) {
}

WaitingThread::~WaitingThread() {
  if (thread_.joinable()) thread_.join();
}

#ifndef _WIN32
// A sleep in the kernel is read from /proc: Linux's alone.
namespace {

// The file starts with the number of the system call the thread is blocked in. For a running
// thread it holds a word instead, so the extraction fails and the answer is false.
bool AsleepInWaitAny(int tid) {
  constexpr int kFutexWaitvSyscall = 449;
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  int number = -1;
  return syscall >> number && number == kFutexWaitvSyscall;
}

// How often the thread has gone to sleep so far.
long SleepsOf(int tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // 24 is the length of the prefix, so the number is parsed from what follows the colon.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

}  // namespace

void WaitingThread::AwaitSleepInWaitAny() {
  for (;;) {
    int tid = tid_.load();
    if (tid != 0 && AsleepInWaitAny(tid)) return;
    sched_yield();
  }
}

void WaitingThread::WakeAndAwaitNextSleep(const std::function<void()>& wake) {
  int tid = 0;
  while (!finished_.load() && ((tid = tid_.load()) == 0 || !AsleepInWaitAny(tid))) sched_yield();
  // Counted before the wake: a thread that wakes and sleeps again at once still shows a higher
  // count.
  const long sleeps = SleepsOf(tid);
  wake();
  while (!finished_.load() && !(SleepsOf(tid) > sleeps && AsleepInWaitAny(tid))) sched_yield();
}
#endif

win::DWORD WaitingThread::Result() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace lvtest
