#include "receiver/receiver_watch.h"

#include "hub/frame_hub.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"

namespace {

// What a watched process that could not be opened, or whose exit code cannot be read, counts as:
// an end it did not announce.
constexpr win::DWORD kEndNotKnown = win::kUnknownExitCode;

}  // namespace

CReceiverWatch::CReceiverWatch(CFrameHub& hub) : m_hub(hub) {}

CReceiverWatch::~CReceiverWatch() {
  Disarm();
}

bool CReceiverWatch::Arm(win::DWORD processId) {
  std::lock_guard lock(m_mutex);
  DisarmLocked();
  m_processId = processId;
  m_armed = true;
  const win::WPARAM generation = ++m_generation;
  // The window is read here, on the frame's thread, and not by the watch's.
  const win::HWND frame = m_hub.FrameWindow().m_hWnd;
  win::HANDLE process =
      win::OpenProcess(win::SYNCHRONIZE | win::PROCESS_QUERY_INFORMATION, win::FALSE, processId);
  win::DWORD exitCode = kEndNotKnown;
  if (process == nullptr || !win::GetExitCodeProcess(process, &exitCode) ||
      exitCode != win::STILL_ACTIVE) {
    if (process != nullptr) win::CloseHandle(process);
    if (frame != nullptr)
      win::PostMessageA(frame, WM_RECEIVER_ENDED, generation, static_cast<win::LPARAM>(exitCode));
    return false;
  }
  m_hStop = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  if (m_hStop == nullptr) {
    // Without a way to end it the thread would outlive the watch: nothing is watched.
    win::CloseHandle(process);
    m_armed = false;
    return true;
  }
  const win::HANDLE stop = m_hStop;
  m_thread = std::thread([frame, process, stop, generation] {
    const win::HANDLE objects[2] = {stop, process};
    const win::DWORD woken = win::WaitForMultipleObjects(2, objects, win::FALSE, win::INFINITE);
    if (woken == win::WAIT_OBJECT_0 + 1) {
      win::DWORD exitCode = kEndNotKnown;
      if (!win::GetExitCodeProcess(process, &exitCode)) exitCode = kEndNotKnown;
      if (frame != nullptr)
        win::PostMessageA(frame, WM_RECEIVER_ENDED, generation, static_cast<win::LPARAM>(exitCode));
    }
    win::CloseHandle(process);
  });
  return true;
}

void CReceiverWatch::Disarm() {
  std::lock_guard lock(m_mutex);
  DisarmLocked();
}

void CReceiverWatch::DisarmLocked() {
  if (m_armed) ++m_generation;
  m_armed = false;
  if (m_hStop != nullptr) win::SetEvent(m_hStop);
  if (m_thread.joinable()) m_thread.join();
  if (m_hStop != nullptr) win::CloseHandle(m_hStop);
  m_hStop = nullptr;
}

bool CReceiverWatch::Rearm() {
  win::DWORD processId = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_armed) return true;
    if (m_processId == 0) return false;
    processId = m_processId;
  }
  return Arm(processId);
}

bool CReceiverWatch::IsCurrent(win::WPARAM generation) {
  std::lock_guard lock(m_mutex);
  return m_armed && generation == m_generation;
}
