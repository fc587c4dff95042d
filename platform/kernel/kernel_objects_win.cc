#include "platform/kernel/kernel_objects.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_win.h"
#include "platform/kernel/object_name_win.h"

// Windows' own kernel objects, whose semantics the contract was written from; the calls pass
// through, with names in this process's object namespace (object_name_win.h) and time-outs on the
// platform clock.
namespace win {
namespace {

static_assert(sizeof(DWORD) == sizeof(::DWORD));
static_assert(sizeof(LONG) == sizeof(::LONG));
static_assert(sizeof(HANDLE) == sizeof(::HANDLE));
static_assert(sizeof(SECURITY_ATTRIBUTES) == sizeof(::SECURITY_ATTRIBUTES));

::LPSECURITY_ATTRIBUTES Native(LPSECURITY_ATTRIBUTES attributes) {
  return reinterpret_cast<::LPSECURITY_ATTRIBUTES>(attributes);
}

// The name as the system knows it, or the last error set and nothing: the caller fails.
std::optional<std::wstring> SystemName(LPCSTR name, bool open) {
  platform::ObjectNameResult result = platform::SystemObjectName(name);
  if (result.error != ERROR_SUCCESS) {
    ::SetLastError(result.error);
    return std::nullopt;
  }
  if (open && result.name.empty()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  return std::move(result.name);
}

const wchar_t* OrNull(const std::wstring& name) {
  return name.empty() ? nullptr : name.c_str();
}

// A create sets the last error to ERROR_SUCCESS for a new object and ERROR_ALREADY_EXISTS for an
// existing one, as Windows does; an open that succeeds leaves it alone, as Windows does too.
}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, false);
  if (!system_name) return nullptr;
  return ::CreateEventW(Native(attributes), manual_reset, initial_state, OrNull(*system_name));
}

HANDLE OpenEventA(DWORD desired_access, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenEventW(desired_access, inherit_handle, system_name->c_str());
}

BOOL SetEvent(HANDLE event) {
  return ::SetEvent(event);
}

BOOL ResetEvent(HANDLE event) {
  return ::ResetEvent(event);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, false);
  if (!system_name) return nullptr;
  return ::CreateMutexW(Native(attributes), initial_owner, OrNull(*system_name));
}

HANDLE OpenMutexA(DWORD desired_access, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenMutexW(desired_access, inherit_handle, system_name->c_str());
}

BOOL ReleaseMutex(HANDLE mutex) {
  return ::ReleaseMutex(mutex);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                        LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, false);
  if (!system_name) return nullptr;
  return ::CreateSemaphoreW(Native(attributes), initial_count, maximum_count, OrNull(*system_name));
}

HANDLE OpenSemaphoreA(DWORD desired_access, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenSemaphoreW(desired_access, inherit_handle, system_name->c_str());
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  ::LONG previous = 0;
  BOOL released = ::ReleaseSemaphore(semaphore, release_count, &previous);
  if (released && previous_count != nullptr) *previous_count = static_cast<LONG>(previous);
  return released;
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_PARAMETER);  // only sections on the paging file, as on Linux
    return nullptr;
  }
  std::optional<std::wstring> system_name = SystemName(name, false);
  if (!system_name) return nullptr;
  return ::CreateFileMappingW(file, Native(attributes), protect, maximum_size_high,
                              maximum_size_low, OrNull(*system_name));
}

HANDLE OpenFileMappingA(DWORD desired_access, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenFileMappingW(desired_access, inherit_handle, system_name->c_str());
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     std::size_t bytes_to_map) {
  return ::MapViewOfFile(mapping, desired_access, offset_high, offset_low, bytes_to_map);
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  return ::UnmapViewOfFile(base_address);
}

BOOL CloseHandle(HANDLE object) {
  return ::CloseHandle(object);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                             DWORD milliseconds) {
  if (wait_all || count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (milliseconds == INFINITE || milliseconds == 0) {
    return ::WaitForMultipleObjects(count, objects, FALSE, milliseconds);
  }
  if (!platform::FakeClock::Installed()) {
    // Rounded up, so that a wait never times out before its platform time is up.
    const std::int64_t ns = *platform::RealTimeoutNs(milliseconds);
    const std::int64_t real_ms = (ns + 999999) / 1000000;
    return ::WaitForMultipleObjects(count, objects, FALSE,
                                    real_ms >= static_cast<std::int64_t>(INFINITE)
                                        ? INFINITE - 1
                                        : static_cast<DWORD>(real_ms));
  }
  // Under the fake clock the time-out ends when the test moves the clock past it: the wait sleeps
  // on its objects and the clock's move event, and looks at its deadline at every move.
  if (count == MAXIMUM_WAIT_OBJECTS) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  platform::FakeClockMoveWatch moves;
  if (!moves.Valid()) return WAIT_FAILED;  // CreateEvent's error is the last error
  std::vector<::HANDLE> handles(objects, objects + count);
  handles.push_back(moves.Event());
  const std::uint64_t deadline = platform::ClockNowMs() + milliseconds;
  for (;;) {
    if (platform::ClockNowMs() >= deadline) {
      DWORD now = ::WaitForMultipleObjects(count, objects, FALSE, 0);
      return now;
    }
    DWORD result = ::WaitForMultipleObjects(count + 1, handles.data(), FALSE, INFINITE);
    if (result != WAIT_OBJECT_0 + count) return result;
  }
}

}  // namespace win

namespace platform {

// Windows has no counterpart of a one-unit semaphore's dead holder: its unit stays taken, and the
// code above that uses such a semaphore as a lock waits for it with a time-out of its own.
bool TookUnitOfDeadHolder() {
  return false;
}

}  // namespace platform
