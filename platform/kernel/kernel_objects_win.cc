#include "platform/kernel/kernel_objects.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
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

// Every process of the user has full access to its objects (the contract's access rights are
// accepted and not enforced): an open asks for all that the kind allows, so that a handle opened
// to signal may be waited on as well.
constexpr ::DWORD kEventAccess = EVENT_ALL_ACCESS;
constexpr ::DWORD kMutexAccess = MUTEX_ALL_ACCESS;
constexpr ::DWORD kSemaphoreAccess = SEMAPHORE_ALL_ACCESS;
constexpr ::DWORD kSectionAccess = FILE_MAP_ALL_ACCESS;

// The views that MapViewOfFile gave and UnmapViewOfFile has not taken back: Windows would unmap
// whatever view holds an address it is given (the program's own image among them), where the
// contract fails the call for an address that is no view of ours.
struct Views {
  std::mutex mutex;
  std::set<LPCVOID> mapped;
};

Views& TheViews() {
  static Views* views = new Views;  // views may be unmapped by static destructors
  return *views;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, false);
  if (!system_name) return nullptr;
  return ::CreateEventW(Native(attributes), manual_reset, initial_state, OrNull(*system_name));
}

HANDLE OpenEventA(DWORD /*desired_access*/, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenEventW(kEventAccess, inherit_handle, system_name->c_str());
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

HANDLE OpenMutexA(DWORD /*desired_access*/, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenMutexW(kMutexAccess, inherit_handle, system_name->c_str());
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

HANDLE OpenSemaphoreA(DWORD /*desired_access*/, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenSemaphoreW(kSemaphoreAccess, inherit_handle, system_name->c_str());
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  if (release_count <= 0) {  // Windows refuses it; Wine would post nothing and succeed
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::LONG previous = 0;
  BOOL released = ::ReleaseSemaphore(semaphore, release_count, &previous);
  if (released && previous_count != nullptr) *previous_count = static_cast<LONG>(previous);
  return released;
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);  // only sections on the paging file, as the contract says
    return nullptr;
  }
  std::optional<std::wstring> system_name = SystemName(name, false);
  if (!system_name) return nullptr;
  return ::CreateFileMappingW(file, Native(attributes), protect, maximum_size_high,
                              maximum_size_low, OrNull(*system_name));
}

HANDLE OpenFileMappingA(DWORD /*desired_access*/, BOOL inherit_handle, LPCSTR name) {
  std::optional<std::wstring> system_name = SystemName(name, true);
  if (!system_name) return nullptr;
  return ::OpenFileMappingW(kSectionAccess, inherit_handle, system_name->c_str());
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     std::size_t bytes_to_map) {
  LPVOID view = ::MapViewOfFile(mapping, desired_access, offset_high, offset_low, bytes_to_map);
  if (view != nullptr) {
    Views& views = TheViews();
    std::lock_guard lock(views.mutex);
    views.mapped.insert(view);
  }
  return view;
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  Views& views = TheViews();
  std::lock_guard lock(views.mutex);
  if (views.mapped.count(base_address) == 0) {
    ::SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  if (!::UnmapViewOfFile(base_address)) return FALSE;
  views.mapped.erase(base_address);
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  // Windows reads INVALID_HANDLE_VALUE as this process's own pseudo-handle, and "closes" it.
  if (object == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ::CloseHandle(object);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

namespace {

// Wait-any on the platform clock.
DWORD WaitForAny(DWORD count, const HANDLE* objects, DWORD milliseconds) {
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
    if (platform::ClockNowMs() >= deadline)
      return ::WaitForMultipleObjects(count, objects, FALSE, 0);
    DWORD result = ::WaitForMultipleObjects(count + 1, handles.data(), FALSE, INFINITE);
    if (result != WAIT_OBJECT_0 + count) return result;
  }
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                             DWORD milliseconds) {
  if (wait_all || count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const DWORD result = WaitForAny(count, objects, milliseconds);
  // Every handle here has full access (the opens above), so a refusal means a handle of a kind
  // that cannot be waited on, which Windows reports as an invalid handle (Wine as access denied).
  if (result == WAIT_FAILED && ::GetLastError() == ERROR_ACCESS_DENIED) {
    ::SetLastError(ERROR_INVALID_HANDLE);
  }
  return result;
}

}  // namespace win

namespace platform {

// Windows has no counterpart of a one-unit semaphore's dead holder: its unit stays taken, and the
// code above that uses such a semaphore as a lock waits for it with a time-out of its own.
bool TookUnitOfDeadHolder() {
  return false;
}

}  // namespace platform
