#include "tests/platform/kernel/waiting_thread.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace lvtest {

WaitingThread::WaitingThread(std::function<win::DWORD()> wait)
    : thread_([this, wait = std::move(wait)] {
        tid_.store(gettid());
        result_ = wait();
        finished_.store(true);
      }) {}

WaitingThread::~WaitingThread() {
  if (thread_.joinable()) thread_.join();
}

void WaitingThread::AwaitSleepInWaitAny() {
  constexpr int kFutexWaitvSyscall = 449;
  for (;;) {
    int tid = tid_.load();
    if (tid != 0) {
      std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
      int number = -1;
      if (syscall >> number && number == kFutexWaitvSyscall) return;
    }
    sched_yield();
  }
}

win::DWORD WaitingThread::Result() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace lvtest
