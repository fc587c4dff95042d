#include "scan/scan_icon_blinker.h"

#include "hub/frame_hub.h"
#include "hub/menu_enable_state.h"
#include "platform/kernel/kernel_objects.h"
#include "resources/resource.h"

CScanIconBlinker::CScanIconBlinker(CFrameHub* hub)
    : m_pHub(hub), m_hStop(win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr)) {}

CScanIconBlinker::~CScanIconBlinker() {
  if (m_hStop != nullptr) win::SetEvent(m_hStop);
  if (m_thread.joinable()) m_thread.join();
  if (m_hStop != nullptr) win::CloseHandle(m_hStop);
}

void CScanIconBlinker::Start() {
  std::lock_guard lock(m_mutex);
  if (m_running) return;
  // A thread that has left its loop only has its last steps to run.
  if (m_thread.joinable()) m_thread.join();
  m_running = true;
  m_thread = std::thread([this] { Run(); });
}

void CScanIconBlinker::Stop() {
  std::unique_lock lock(m_mutex);
  if (!m_thread.joinable() || m_hStop == nullptr) return;
  std::thread ending = std::move(m_thread);
  win::SetEvent(m_hStop);
  // The thread takes the lock as it leaves its loop.
  lock.unlock();
  ending.join();
  lock.lock();
  win::ResetEvent(m_hStop);
}

bool CScanIconBlinker::Running() {
  std::lock_guard lock(m_mutex);
  return m_running;
}

bool CScanIconBlinker::ShowPhase(int iconId) {
  if (m_pHub != nullptr) m_pHub->ShowTrayIcon(iconId);
  // Without its stop event the thread could not be ended: it does not blink at all then.
  return m_hStop != nullptr &&
         win::WaitForSingleObject(m_hStop, kIconBlinkPhaseMs) == win::WAIT_TIMEOUT;
}

void CScanIconBlinker::Run() {
  for (;;) {
    if (!ShowPhase(kIconScanning) || !ShowPhase(kIconReceiverRunning)) break;
    // Under the lock, so that a Start() either sees this thread still running or finds it gone.
    std::lock_guard lock(m_mutex);
    if (TheMenuEnableState().ScanEnabled) {
      m_running = false;
      return;
    }
  }
  std::lock_guard lock(m_mutex);
  m_running = false;
}
