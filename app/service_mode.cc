// The Windows 95 service mode of the application object: the service-process registration, the
// boot-up watcher, the launcher list told /BOOTUP and /SHUTDOWN, and the external stop that a
// second process started with STOP asks for.
#include <system_error>

#include "app/bootup_watcher.h"
#include "app/tray_app.h"
#include "hub/message_catalogue.h"
#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/module/module.h"
#include "receiver/launcher.h"

namespace {

// The external stop's texts, which are not in the string table.
constexpr char kExternalStopCaption[] = "ERROR";
constexpr char kNoEndAllEventText[] = "Unable to open event PLSYSTRAY_EXTERNAL_STOP!";
constexpr char kNoStoppedEventText[] = "Unable to open event PLSYSTRAY_EXTERNAL_STOP_COMPLETED!";
constexpr char kNotClosedText[] = "Unable to close Pellory correctly!";

// How long the second process waits for the controller to end, and then lets it finish.
constexpr win::DWORD kExternalStopWaitMs = 100000;
constexpr win::DWORD kExternalStopPauseMs = 4000;

void ShowExternalStopError(const char* text) {
  win::MessageBoxA(nullptr, text, kExternalStopCaption, win::MB_ICONERROR);
}

using RegisterServiceProcessEntry = win::DWORD (*)(win::DWORD, win::DWORD);

}  // namespace

win::DWORD CTrayApp::SetServiceProcess(win::DWORD processId, win::DWORD type) {
  if (OsKind != OsWindows95) return 1;
  win::HMODULE kernel = win::LoadLibraryA("KERNEL32.DLL");
  if (kernel == nullptr) {
    ShowCatalogueMessage(nullptr, IDS_LOAD_LIBRARY_FAILED);
    return 0;
  }
  auto entry = reinterpret_cast<RegisterServiceProcessEntry>(
      win::GetProcAddress(kernel, "RegisterServiceProcess"));
  if (entry == nullptr) {
    ShowCatalogueMessage(nullptr, IDS_WIN32_API_FAILED);
    win::FreeLibrary(kernel);
    return 0;
  }
  win::DWORD result = entry(processId, type);
  win::FreeLibrary(kernel);
  return result;
}

void CTrayApp::RunWindows95Setup() {
  if (SetServiceProcess(0, win::RSP_SIMPLE_SERVICE) == 0) {
    ShowCatalogueMessage(nullptr, IDS_WIN32_API_FAILED);
  } else if (!StartBootupWatcher()) {
    ShowCatalogueMessage(nullptr, IDS_WIN32_API_FAILED);
  }
  RunLauncher("/BOOTUP");
}

bool CTrayApp::StartBootupWatcher() {
  try {
    m_bootupWatcher = std::thread([this] {
      BootupWatcher(this);
      m_bootupWatcherEnded = true;
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CTrayApp::RunExitWork() {
  SetServiceProcess(0, win::RSP_UNREGISTER_SERVICE);
}

void CTrayApp::RunShutdownLaunch() {
  RunLauncher("/SHUTDOWN");
}

void CTrayApp::SendExternalStop() {
  win::HANDLE endAll = win::OpenEventA(win::EVENT_MODIFY_STATE, win::TRUE, kEndAllEventName);
  if (endAll == nullptr) {
    ShowExternalStopError(kNoEndAllEventText);
    m_exitCode = 1;
    return;
  }
  // The stopped event exists before the controller is asked to end: a controller that ends at once
  // finds it to signal.
  win::HANDLE stopped = win::CreateEventA(nullptr, win::FALSE, win::FALSE, kAllStoppedEventName);
  win::SetEvent(endAll);
  win::CloseHandle(endAll);
  if (stopped == nullptr) {
    ShowExternalStopError(kNoStoppedEventText);
    m_exitCode = 1;
    return;
  }
  if (win::WaitForSingleObject(stopped, kExternalStopWaitMs) == win::WAIT_OBJECT_0) {
    win::Sleep(kExternalStopPauseMs);
  } else {
    ShowExternalStopError(kNotClosedText);
    m_exitCode = 1;
  }
  win::CloseHandle(stopped);
}
