// The application object: decides whether this process is the controller or only asks a running
// one to stop, keeps a second controller from starting, creates the hidden frame, classifies the
// operating system and runs the message loop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/main_frame.h"
#include "platform/ui/application.h"
#include "shared/config/pl_registry_access.h"

// The operating-system kinds are the frame's (hub/frame_hub.h).

// The kind of a GetVersion word, tested in the order Windows NT (bit 31 clear), Windows 95,
// Win32s, anything else.
win::DWORD ClassifyOsVersion(win::DWORD version);

// Whether the command line asks a running controller to stop: "STOP" in any case, nothing more.
bool IsExternalStopCommand(const std::string& commandLine);

class CTrayApp : public win::CWinApp {
 public:
  CTrayApp();
  ~CTrayApp() override;

  // Runs the whole program, message loop included, and returns FALSE so that no loop runs again.
  win::BOOL InitInstance() override;
  // The service mode's exit work, then the framework's; harmless when it runs twice.
  int ExitInstance() override;

  CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
  // STOP needs no display: a log-out script or a terminal has none.
  bool RunsWithoutDisplay(const std::string& commandLine) const override {
    return IsExternalStopCommand(commandLine);
  }

  win::DWORD OsKind = 0;
  // Serves the quality-meter command and the settings dialog.
  CPLRegistryAccess m_RegistryAccess;

  // The Windows 95 service mode: RegisterServiceProcess of KERNEL32.DLL (type 1 registers, 0
  // unregisters) under Windows 95; 1 without doing anything under every other kind, 0 with its
  // message when the entry point cannot be reached.
  win::DWORD SetServiceProcess(win::DWORD processId, win::DWORD type);
  // The boot-up watcher's end-all and logon events while it waits for them (null otherwise).
  std::atomic<win::HANDLE> m_hEndAllEvent{nullptr};
  std::atomic<win::HANDLE> m_hLogonEvent{nullptr};

 protected:
  // The second process's whole work when started with STOP; the process ends with 1 when there
  // was nothing to stop or the controller did not end.
  virtual void SendExternalStop();
  // The Windows 95 service mode: its set-up before the loop, its exit work, its launch after the
  // loop.
  virtual void RunWindows95Setup();
  virtual void RunExitWork();
  virtual void RunShutdownLaunch();
  // Starts the boot-up watcher's thread; false when it cannot be created.
  virtual bool StartBootupWatcher();

 private:
  std::unique_ptr<CMainFrame> m_pMainFrame;
  // Waits for the whole life of the controller; it ends only with an ordered end.
  std::thread m_bootupWatcher;
  std::atomic<bool> m_bootupWatcherEnded{false};
  // Set when start-up decided how the process ends (Win32s and unsupported systems end with 1).
  int m_exitCode = 0;
};
