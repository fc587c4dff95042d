// The watch over the receiver the controller runs: a thread that sleeps on the receiver's process
// handle, so that an end the controller did not ask for (the receiver closed from outside, killed
// or crashed) is noticed at once and without polling. The end reaches the frame as
// WM_RECEIVER_ENDED (wParam: the watch's generation, lParam: the receiver's exit code), where
// receiver control moves to Stopped.
//
// Whoever closes the receiver on purpose disarms the watch first; a posted end that a later disarm
// or arm overtook carries a generation that is no longer current, and is dropped.
#pragma once

#include <mutex>
#include <thread>

#include "platform/win_types.h"

class CFrameHub;

class CReceiverWatch {
 public:
  explicit CReceiverWatch(CFrameHub& hub);
  ~CReceiverWatch();
  CReceiverWatch(const CReceiverWatch&) = delete;
  CReceiverWatch& operator=(const CReceiverWatch&) = delete;

  // Watches process `processId` in place of any watched before; true when it runs. A process that
  // cannot be opened or has ended already is reported as ended at once.
  bool Arm(win::DWORD processId);
  // Stops watching: an end from now on is the controller's own doing. Safe from any thread.
  void Disarm();
  // Watches again the process watched last (a close that the receiver declined leaves it running);
  // true when it runs and is watched. One that has ended meanwhile is reported as ended.
  bool Rearm();
  // Whether a WM_RECEIVER_ENDED of `generation` speaks of the watch armed now.
  bool IsCurrent(win::WPARAM generation);

 private:
  void DisarmLocked();

  CFrameHub& m_hub;
  std::mutex m_mutex;
  std::thread m_thread;
  win::HANDLE m_hStop = nullptr;
  win::DWORD m_processId = 0;
  bool m_armed = false;
  win::WPARAM m_generation = 0;
};
