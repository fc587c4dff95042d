// Named kernel objects with Windows semantics, across threads and processes: events, mutexes,
// semaphores and paging-file sections, with their waits.
//
// The contract (docs/architecture.md, Kernel objects, in brief):
// - One namespace for all kinds, per runtime directory. Names are case-sensitive, at most 259
//   characters (longer: ERROR_FILENAME_EXCED_RANGE), any character allowed, '\' and '/' included.
// - Create-or-open: an existing object of the same kind is opened, the call succeeds and
//   GetLastError() is ERROR_ALREADY_EXISTS; of another kind it fails with ERROR_INVALID_HANDLE.
//   Open-only of a missing name fails with ERROR_FILE_NOT_FOUND. A successful create of a new
//   object sets the last error to ERROR_SUCCESS.
// - Events: manual-reset releases every waiter and stays signalled; auto-reset releases exactly one
//   waiter and resets. Mutexes: owned by a thread, recursive; ReleaseMutex by a non-owner fails
//   with ERROR_NOT_OWNER; an owner thread or process that ends while holding it makes the next wait
//   return WAIT_ABANDONED with ownership. Semaphores: a release beyond the maximum fails with
//   ERROR_TOO_MANY_POSTS and leaves the count. Sections: created zero-filled at the given size,
//   mapped whole. A semaphore of maximum 1 (a lock between processes) remembers which process took
//   its unit, the creator of one made with count 0 included; a waiter that finds that process gone
//   gives the unit back on its behalf and takes it, so a lock never outlives its holder. A wait
//   looks when it begins and when its time is up (a wait of 0 ms too, at the cost of one poll of
//   the taker's pidfd); a sleeper looks again while the same taker holds on, at intervals growing
//   from 20 ms to 500 ms, so a dead taker keeps it waiting at most 500 ms. The next taker of a unit
//   given back so learns it from platform::TookUnitOfDeadHolder.
// - WaitForSingleObject returns WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED;
//   WaitForMultipleObjects (wait-any) returns the lowest signalled index. Time-outs run on the
//   platform clock. A signal wakes its waiters at once.
// - Lifetime: an object exists exactly as long as a live process holds a handle to it.
// Unnamed objects (a null or empty name) are private to the process.
//
// Further rules of this platform:
// - Handles are not inherited by started programs (the inherit flags are accepted and ignored), and
//   a process that forks must exec before it uses kernel objects: a forked copy would share its
//   parent's locks on the objects.
// - CreateFileMappingA of an existing section returns it at its own size; a new one needs a size
//   (else ERROR_INVALID_PARAMETER). Views start at multiples of 64 KiB (ERROR_MAPPED_ALIGNMENT) and
//   end within the section (ERROR_ACCESS_DENIED); a view keeps its section alive after CloseHandle.
// - Open* of an unnamed object fails with ERROR_INVALID_PARAMETER; Open* and the other calls leave
//   the last error alone when they succeed.
// - `lumivox-objects list` shows the live named objects. The files of objects whose holders were
//   all killed are removed by a listing, and a few at a time by every create and open of any name,
//   so that their memory is given back without the name being used again.
#pragma once

#include <cstddef>

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

// Access rights. They are accepted and not enforced: every process of the runtime directory's user
// has full access to its objects, as the only user of a desktop has on Windows.
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr DWORD SEMAPHORE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD SEC_COMMIT = 0x08000000;

// Error numbers of the calls below that no other area uses.
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_MUTANT_LIMIT_EXCEEDED = 587;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name);
HANDLE OpenEventA(DWORD desired_access, BOOL inherit_handle, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
HANDLE OpenMutexA(DWORD desired_access, BOOL inherit_handle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                        LPCSTR name);
HANDLE OpenSemaphoreA(DWORD desired_access, BOOL inherit_handle, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// Only sections on the paging file (file = INVALID_HANDLE_VALUE) exist here.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name);
HANDLE OpenFileMappingA(DWORD desired_access, BOOL inherit_handle, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     std::size_t bytes_to_map);
BOOL UnmapViewOfFile(LPCVOID base_address);

BOOL CloseHandle(HANDLE object);

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// wait_all is not supported (fails with ERROR_INVALID_PARAMETER): the system waits for any.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                             DWORD milliseconds);

}  // namespace win

namespace platform {

// Whether this thread's last take of a one-unit semaphore took the unit that was given back for a
// process that died holding it. Such a semaphore serves as a lock, and what its holder did under it
// may be left half done: the next holder learns so here, as a mutex's next owner learns it from
// WAIT_ABANDONED, which a wait for a semaphore does not return.
bool TookUnitOfDeadHolder();

}  // namespace platform
