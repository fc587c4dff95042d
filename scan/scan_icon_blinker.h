// The tray icon's blinking while a scan is displayed: the scanning icon (175) and the running icon
// (131), 650 ms each, until the scan's end sets ScanEnabled again. The test comes after a whole
// cycle, so the icon is left on the running icon.
//
// One thread does it. A scan displayed again while the thread still runs its last cycle keeps that
// thread instead of starting a second one, so two threads never draw the icon in turns. The owner
// ends the thread when it is destroyed (without waiting for the scan), because the thread draws on
// the module-wide tray icon, which must outlive it.
#pragma once

#include <mutex>
#include <thread>

#include "platform/win_types.h"

class CFrameHub;

constexpr win::DWORD kIconBlinkPhaseMs = 650;

class CScanIconBlinker {
 public:
  // Draws through `hub`'s tray icon; without a hub it only keeps the time.
  explicit CScanIconBlinker(CFrameHub* hub);
  ~CScanIconBlinker();
  CScanIconBlinker(const CScanIconBlinker&) = delete;
  CScanIconBlinker& operator=(const CScanIconBlinker&) = delete;

  // Starts the blinking, or lets the thread that still runs go on with it. Nothing waits for it.
  void Start();
  // Ends the blinking now, whether or not the scan has ended; the icon shows what it showed last.
  void Stop();
  // Whether the thread is blinking now.
  bool Running();

 private:
  void Run();
  // One phase: the icon, then the pause; false when the owner is going away.
  bool ShowPhase(int iconId);

  CFrameHub* const m_pHub;
  std::mutex m_mutex;
  bool m_running = false;
  std::thread m_thread;
  win::HANDLE m_hStop = nullptr;  // set by the destructor
};
