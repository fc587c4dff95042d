// A thread that runs one wait call, and a way to see that it is asleep in the kernel, so that a
// test moves the fake clock only once the wait has taken its deadline.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/win_types.h"

namespace lvtest {

class WaitingThread {
 public:
  explicit WaitingThread(std::function<win::DWORD()> wait);
  ~WaitingThread();
  WaitingThread(const WaitingThread&) = delete;
  WaitingThread& operator=(const WaitingThread&) = delete;

  // Returns once the thread sleeps in the multi-word futex wait (Linux only) (a timed wait under
  // the fake clock sleeps on its objects and on the clock).
  void AwaitSleepInWaitAny();
  // Wakes the sleeping thread with `wake` and returns once it sleeps in the wait again, after it
  // had woken (so that it has looked at whatever it looks at on waking), or has finished.
  void WakeAndAwaitNextSleep(const std::function<void()>& wake);
  bool Finished() const { return finished_.load(); }
  // Joins the thread and gives the wait's result.
  win::DWORD Result();

 private:
  std::atomic<int> tid_{0};
  std::atomic<bool> finished_{false};
  win::DWORD result_ = 0;
  std::thread thread_;
};

}  // namespace lvtest
