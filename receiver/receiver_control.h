// Receiver control as the frame hosts it: the start and stop sequences, the daily
// re-initialisation with its restart attempts, and the commands that start outside programs (the
// upgrade, the quality meter, the double-click program). The frame owns one and calls these steps
// from its handlers; they reach the frame only through the CFrameHub it hands them.
//
// The sequences run on the user-interface thread and block it for their fixed waits; a silent run
// (show 0) shows no box and takes each question's default.
#pragma once

#include <cstdint>
#include <memory>

#include "hub/frame_hub.h"
#include "platform/win_types.h"
#include "receiver/receiver_watch.h"

class CPLRegistryAccess;

// The event the receiver signals once it has closed.
inline constexpr const char* kCloseEventName = "PL_CloseEvent";

// StopTimeOut, the pause between two close requests in milliseconds; 1500 when it cannot be read.
win::DWORD ReadStopTimeOut(CPLRegistryAccess& registry);

// What StopForRestart does besides disarming the restart attempts.
enum class RestartMode : int {
  // Nothing more: the user chose Start or Stop, which end the attempts.
  kDisarm = 0,
  // The daily re-initialisation: a quiet stop, then the attempts from 30 s later.
  kStopAndRetry = 2,
};

class CReceiverControl {
 public:
  explicit CReceiverControl(CFrameHub& hub);
  ~CReceiverControl();
  CReceiverControl(const CReceiverControl&) = delete;
  CReceiverControl& operator=(const CReceiverControl&) = delete;

  // Start and stop.
  win::BOOL StartReceiver(int show);
  win::BOOL StopReceiver(int show);
  // WM_RECEIVER_ENDED: the receiver ended without a stop of the controller's. A running receiver
  // moves to Stopped as a stop leaves it (notifications given up, the stopped icon and menu, the
  // launcher list told /STOP); an end it did not announce with a clean exit (killed, crashed) also
  // shows 57692.
  void OnReceiverEnded(win::WPARAM generation, win::LPARAM exitCode);
  // The watch over the running receiver; closes that the controller makes elsewhere disarm it.
  CReceiverWatch& Watch() { return m_watch; }
  // The stopped icon (129, recorded as LastIconId), ReceiverState Stopped and the stopped menu set,
  // in that order.
  void SetStopped();
  // Receiver start: whether PLTransportDllName could be read (it also sets SignalSourceAllowed),
  // and the new value of ShowScanProgress from PLDisplayAutoScanChannelStatus.
  win::BOOL ReadTransportDll();
  bool ReadScanDisplaySetting();

  // The daily re-initialisation: the next instant from ReinitReceptionTime, and ReinitTimer armed
  // for it; the two timers' work; the disarming (and for the daily one the stop) of the restart
  // attempts.
  void ComputeReinitTime();
  void ScheduleReinit(bool recompute);
  void StopForRestart(RestartMode mode);
  void OnReinitTimer();
  void OnRetryTimer();

  // The outside programs: the upgrade announcement's check, the upgrade program, the quality meter
  // and the double-click program.
  void CheckUpgrade();
  void RunUpgrade();
  void RunQualityMeter();
  void RunDoubleClickProgram();

  // The transport library's file name as the last start read it (the signal-source command's).
  char TransportDllName[100] = {};
  // The next re-initialisation instant (seconds since 1970, UTC); 0 = none.
  std::int32_t ReinitTime = 0;
  // RetryTimer is armed for restart attempts.
  bool RetryArmed = false;
  // The interval between restart attempts, in seconds.
  win::DWORD RetryDelay = 300;

  // The upgrade announcement "PLSYSTRAY_UPGRADE_AVAILABLE": the first check opens it, and receiver
  // control keeps it in existence for as long as it lives.
  struct CloseHandleAtEnd {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, CloseHandleAtEnd> UpgradeEvent;

 private:
  win::CWnd& Frame() { return m_hub.FrameWindow(); }

  // A stop that leaves the receiver running gives it back its registration and its watch.
  void KeepRunning();

  CFrameHub& m_hub;
  CReceiverWatch m_watch;
};
