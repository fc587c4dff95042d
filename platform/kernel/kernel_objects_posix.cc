/*
 * Implements the Windows-style calls on events, mutexes, semaphores and sections, turning handles
 * and names into objects and results into return values and last-error codes. Creates and opens
 * obtain an ObjectFile, wrap it in an object of the requested kind and enter that in the handle
 * table. Short operations borrow the object through a FastUse, while mapping, sleeping and
 * multi-object waits hold a shared_ptr. A thread has a single hazard record, so one use must end
 * before the same thread begins another; the quick paths therefore close their scope before
 * handing over to the general ones.
 */
#include "platform/kernel/kernel_objects.h"

#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/kernel/event_posix.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/handle_table_posix.h"
#include "platform/kernel/kernel_object_internal_posix.h"
#include "platform/kernel/mutex_posix.h"
#include "platform/kernel/object_file_posix.h"
#include "platform/kernel/object_namespace.h"
#include "platform/kernel/section_posix.h"
#include "platform/kernel/semaphore_posix.h"

namespace platform::kernel_internal {
namespace {

// Separates a missing name from an overlong one, because the two lead to different errors and only
// the first can still create an object.
enum class NameForm { kUnnamed, kNamed, kTooLong };

NameForm CheckName(win::LPCSTR name) {
  if (name == nullptr || name[0] == '\0') return NameForm::kUnnamed;
  // The limit itself is allowed: with the documented maximum of 259, a name of 259 characters is
  // kNamed and one of 260 is kTooLong.
  return std::strlen(name) > kMaxNameLength ? NameForm::kTooLong : NameForm::kNamed;
}

// Create-or-open (`create`) or open-only. Sets the last error and returns null on failure.
template <typename Object>
std::shared_ptr<Object> Obtain(win::LPCSTR name, const CreateParams& params, bool create,
                               bool* existed) {
  // Stays empty unless one of the two ObjectFile calls below succeeds; it is moved into the new
  // object at the end.
  std::shared_ptr<ObjectFile> file;
  DWORD error;
  *existed = false;
  switch (CheckName(name)) {
    case NameForm::kTooLong:
      error = win::ERROR_FILENAME_EXCED_RANGE;
      break;
    case NameForm::kUnnamed:
      // An unnamed object can be created but not found again, so open-only has nothing to look
      // for. CreateUnnamed does not receive `existed`, which therefore stays false, and the caller
      // treats the object as new.
      error = create ? ObjectFile::CreateUnnamed(params, &file) : win::ERROR_INVALID_PARAMETER;
      break;
    default:
      error = ObjectFile::OpenNamed(name, params, create, &file, existed);
      break;
  }
  if (error != win::ERROR_SUCCESS) {
    win::SetLastError(error);
    return nullptr;
  }
  // Each successful call builds its own Object around the file. The state is in the file's header,
  // so objects over the same stored state act on the same event, mutex, semaphore or section.
  return std::make_shared<Object>(std::move(file));
}

// Creates report whether the object existed; opens leave the last error as it was on success.
win::HANDLE Publish(std::shared_ptr<KernelObject> object, bool create, bool existed) {
  win::HANDLE handle = InsertHandle(std::move(object));
  // Set after the insertion, so that nothing done while entering the handle can overwrite the code
  // the caller reads. A successful create reports even ERROR_SUCCESS, clearing whatever an earlier
  // call left.
  if (create) win::SetLastError(existed ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS);
  return handle;
}

// Create-or-open of one kind, as a handle.
template <typename Object>
win::HANDLE CreateNamed(win::LPCSTR name, const CreateParams& params) {
  bool existed;
  auto object = Obtain<Object>(name, params, true, &existed);
  return object ? Publish(std::move(object), true, existed) : nullptr;
}

// Open-only of one kind, as a handle.
template <typename Object>
win::HANDLE OpenNamed(win::LPCSTR name, ObjectKind kind) {
  bool existed;
  // Only the kind is filled in, since open-only creates nothing that would need initial values.
  // `existed` is required by Obtain but has no effect here, because Publish looks at it only for
  // creates.
  auto object = Obtain<Object>(name, CreateParams{.kind = kind}, false, &existed);
  return object ? Publish(std::move(object), false, existed) : nullptr;
}

// Returns a counted reference, for callers that need the object beyond a short use. LookupHandle
// has already set the last error when it returns null; a wrong kind is reported here with the same
// code.
template <typename Object>
std::shared_ptr<Object> LookupKind(win::HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (object == nullptr) return nullptr;
  if (object->Kind() != kind) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<Object>(std::move(object));
}

// Checks the object announced by `use` and casts it without taking a reference. The returned
// pointer is valid only while `use` lives, so it must not be stored or carried out of the caller's
// scope. BeginUse leaves the last error alone, so a null object has to be reported here.
template <typename Object>
Object* UseKind(const platform::handle_internal::FastUse& use, ObjectKind kind) {
  KernelObject* object = use.get();
  if (object == nullptr) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!object->IsModuleKind(kind)) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<Object*>(object);
}

// Lets a call set the error and return FALSE in one expression.
win::BOOL Fail(DWORD error) {
  win::SetLastError(error);
  return win::FALSE;
}

}  // namespace
}  // namespace platform::kernel_internal

namespace platform {

// Returns the error code rather than a BOOL, and writes `*count` only on success, so a failed call
// leaves the caller's value as it was.
win::DWORD CountLiveOpenings(win::HANDLE handle, win::DWORD* count, win::DWORD enough) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  // A process object is turned away before the cast below, which is valid only for objects derived
  // from StoredObject.
  if (object == nullptr || object->Kind() == ObjectKind::kProcess) return win::ERROR_INVALID_HANDLE;
  std::uint32_t openings = 0;
  const win::DWORD error = kernel_internal::CountLiveOpenings(
      static_cast<const kernel_internal::StoredObject&>(*object).stored_file(), &openings, enough);
  if (error == win::ERROR_SUCCESS) *count = openings;
  return error;
}

}  // namespace platform

namespace win {

using platform::KernelObject;
using platform::ObjectKind;
using platform::handle_internal::FastUse;
using namespace platform::kernel_internal;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  CreateParams params{.kind = ObjectKind::kEvent};
  // Any nonzero BOOL counts as true, so a caller passing 2 gets the same event as one passing 1.
  params.manual_reset = manual_reset != FALSE;
  params.initial_state = initial_state != FALSE;
  return CreateNamed<EventObject>(name, params);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<EventObject>(name, ObjectKind::kEvent);
}

BOOL SetEvent(HANDLE handle) {
  FastUse use(handle);
  auto* event = UseKind<EventObject>(use, ObjectKind::kEvent);
  if (event == nullptr) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  FastUse use(handle);
  auto* event = UseKind<EventObject>(use, ObjectKind::kEvent);
  if (event == nullptr) return FALSE;
  event->Reset();
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  bool existed;
  auto mutex = Obtain<MutexObject>(name, CreateParams{.kind = ObjectKind::kMutex}, true, &existed);
  if (mutex == nullptr) return nullptr;
  // Only the creator of a new mutex becomes its owner; opening an existing one never does.
  if (initial_owner != FALSE && !existed) mutex->TryAcquire();
  // The handle is made after the ownership step, so the creating process has no handle to a new
  // mutex before that step is done.
  return Publish(std::move(mutex), true, existed);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<MutexObject>(name, ObjectKind::kMutex);
}

namespace {

// Repeats the release from the handle on and reports why it failed. It looks the handle up anew,
// so a handle closed since the quick attempt is reported as invalid.
[[gnu::noinline]] BOOL ReleaseMutexGenerally(HANDLE handle) {
  FastUse use(handle);
  auto* mutex = UseKind<MutexObject>(use, ObjectKind::kMutex);
  if (mutex == nullptr) return FALSE;
  DWORD error = mutex->Release();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

}  // namespace

BOOL ReleaseMutex(HANDLE handle) {
  {
    // Kept free of calls, so that the common release costs no more than its work.
    FastUse use(handle);
    KernelObject* object = use.get();
    // A false ReleaseQuick must mean that nothing was released, because the general way then
    // performs the whole release. Bad handles and wrong kinds fall through as well and get their
    // last error there.
    if (object != nullptr && object->IsModuleKind(ObjectKind::kMutex) &&
        static_cast<MutexObject*>(object)->ReleaseQuick()) {
      return TRUE;
    }
  }
  return ReleaseMutexGenerally(handle);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count,
                        LPCSTR name) {
  // The counts are checked before the name is looked at, so bad ones fail even if the semaphore
  // exists. Initial 0 with maximum 1 passes; initial 2 with maximum 1 does not.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CreateParams params{.kind = ObjectKind::kSemaphore};
  params.initial_count = initial_count;
  params.maximum = maximum_count;
  return CreateNamed<SemaphoreObject>(name, params);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<SemaphoreObject>(name, ObjectKind::kSemaphore);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG release_count, LONG* previous_count) {
  FastUse use(handle);
  auto* semaphore = UseKind<SemaphoreObject>(use, ObjectKind::kSemaphore);
  if (semaphore == nullptr) return FALSE;
  // Checked after the handle, so a call with both a bad handle and a bad count reports
  // ERROR_INVALID_HANDLE.
  if (release_count <= 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = semaphore->Release(release_count, previous_count);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);  // sections of files do not exist here
    return nullptr;
  }
  // The low byte holds the page protection and must equal exactly one of the three accepted
  // values. For example, 0x08000004 is SEC_COMMIT with PAGE_READWRITE and passes, while 0x06
  // combines two protections and is refused.
  DWORD page = protect & 0xff;
  if ((protect & ~(0xffu | SEC_COMMIT)) != 0 ||
      (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 0
  // give 4294967296 bytes.
  std::uint64_t size = (static_cast<std::uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a section on the paging file needs a size
    return nullptr;
  }
  CreateParams params{.kind = ObjectKind::kSection};
  params.section_size = size;
  // PAGE_WRITECOPY is stored as PAGE_READWRITE; private copies are chosen per view, by
  // FILE_MAP_COPY in MapViewOfFile.
  params.page_protection = page == PAGE_READONLY ? PAGE_READONLY : PAGE_READWRITE;
  return CreateNamed<SectionObject>(name, params);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<SectionObject>(name, ObjectKind::kSection);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     std::size_t bytes_to_map) {
  // A reference rather than a FastUse, so the section and its file descriptor stay alive through
  // the mmap call even if another thread closes the handle.
  auto section = LookupKind<SectionObject>(mapping, ObjectKind::kSection);
  if (section == nullptr) return nullptr;
  constexpr std::uint64_t kAllocationGranularity = 65536;
  std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  std::uint64_t size = section->size();
  // Zero bytes means the rest of the section: size 100000 at offset 65536 gives 34464. The inner
  // test keeps the unsigned subtraction from wrapping when the offset lies past the end; that case
  // gets length 0 and is refused below.
  std::uint64_t length = bytes_to_map != 0 ? bytes_to_map : (offset < size ? size - offset : 0);
  // Compares with the remaining size instead of adding offset and length, which could overflow for
  // a huge request. The first test must come first, as it is what makes `size - offset`
  // meaningful.
  if (offset >= size || length > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int protection;
  int flags = MAP_SHARED;
  // Compared for equality, not as a bit: FILE_MAP_ALL_ACCESS also contains the FILE_MAP_COPY bit
  // and must yield a shared view. A copy view may be written even on a read-only section, because
  // MAP_PRIVATE keeps the writes out of the file.
  if (desired_access == FILE_MAP_COPY) {
    protection = PROT_READ | PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if ((desired_access & FILE_MAP_WRITE) != 0) {
    if (section->read_only()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    protection = PROT_READ | PROT_WRITE;
  } else if ((desired_access & FILE_MAP_READ) != 0) {
    protection = PROT_READ;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The section's bytes follow the object header in the file, so offset 0 of the section is
  // kHeaderBytes in the file. mmap needs a page-aligned file offset, so kHeaderBytes must remain a
  // multiple of the page size.
  void* base = mmap(nullptr, length, protection, flags, section->file()->fd(),
                    static_cast<off_t>(kHeaderBytes + offset));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Recorded only once the mapping exists, because UnmapViewOfFile receives nothing but the base
  // address and finds the view through this list.
  TheViews().Add(base, length, section->file());
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  return TheViews().Remove(base_address) ? TRUE : Fail(ERROR_INVALID_ADDRESS);
}

BOOL CloseHandle(HANDLE object) {
  // The object goes when the last of its handles, views and waits lets go of it.
  return platform::RemoveHandle(object) ? TRUE : FALSE;
}

namespace {

// A wait that found the object not signalled and may sleep: it holds a reference for the sleep,
// which WaitAny begins with a fresh look at the object.
[[gnu::noinline]] DWORD WaitForSingleObjectAsleep(HANDLE handle, DWORD milliseconds) {
  // Looked up again, since the earlier use has ended and the handle may have been closed
  // meanwhile; LookupHandle then sets the last error. During the sleep the thread's hazard record
  // stays free, and a closed object is not kept among the retired ones on its account.
  std::shared_ptr<KernelObject> object = platform::LookupHandle(handle);
  if (object == nullptr) return WAIT_FAILED;
  KernelObject* raw = object.get();
  return WaitAny(&raw, 1, milliseconds);
}

[[gnu::noinline]] DWORD WaitForSingleObjectGenerally(HANDLE handle, DWORD milliseconds) {
  {
    // Most waits find the object signalled: they take it without a reference or a deadline.
    FastUse use(handle);
    KernelObject* object = use.get();
    if (object == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    DWORD result;
    // The module's own kinds are called directly (their classes are final).
    if (object->IsModuleKind(ObjectKind::kMutex)) {
      result = static_cast<MutexObject*>(object)->TryAcquire();
    } else if (object->IsModuleKind(ObjectKind::kSemaphore)) {
      result = static_cast<SemaphoreObject*>(object)->TryAcquire();
    } else if (object->IsModuleKind(ObjectKind::kEvent)) {
      result = static_cast<EventObject*>(object)->TryAcquire();
    } else if (object->Waitable()) {
      result = object->TryAcquire();
    } else {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // The only failure expected from a take is a recursion count that cannot grow further, hence
    // the mutex-specific code.
    if (result == WAIT_FAILED) SetLastError(ERROR_MUTANT_LIMIT_EXCEEDED);
    // Everything except a time-out is final, WAIT_ABANDONED and WAIT_FAILED included. A time-out
    // is final only for a zero wait; otherwise the use ends with this scope and the sleep begins.
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  }
  return WaitForSingleObjectAsleep(handle, milliseconds);
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The common acquisitions, kept free of calls: a mutex, or a semaphore or event that is signalled
  // now. A semaphore or event that is not goes to sleep, whose wait begins with a look at the
  // generation before it tries again.
  bool not_signalled = false;
  {
    FastUse use(handle);
    KernelObject* object = use.get();
    DWORD result;
    if (object == nullptr) {
      // Reported by the general way.
    } else if (object->IsModuleKind(ObjectKind::kMutex)) {
      // A false return must leave the mutex untaken, because the general way tries again from the
      // start. `result` is meaningful only when this returns true.
      if (static_cast<MutexObject*>(object)->TryAcquireQuick(&result)) return result;
    } else if (object->IsModuleKind(ObjectKind::kSemaphore) ||
               object->IsModuleKind(ObjectKind::kEvent)) {
      result = object->IsModuleKind(ObjectKind::kSemaphore)
                   ? static_cast<SemaphoreObject*>(object)->TryAcquire()
                   : static_cast<EventObject*>(object)->TryAcquire();
      if (result == WAIT_OBJECT_0) return result;
      // A zero wait has no sleep in which a dead holder could be noticed, so a semaphore gets one
      // more try that looks at whether its taker still lives. An event has no holder, and its
      // first result stands.
      if (milliseconds == 0) {
        return object->IsModuleKind(ObjectKind::kSemaphore)
                   ? static_cast<SemaphoreObject*>(object)->TryAcquireFromTheLiving()
                   : result;
      }
      not_signalled = true;  // a sleep holds a reference rather than the use
    }
  }
  // Runs after the use above has ended. Null handles, other kinds and mutexes that the quick take
  // declined go the general way; an unsignalled semaphore or event skips it, having just been
  // tried.
  return not_signalled ? WaitForSingleObjectAsleep(handle, milliseconds)
                       : WaitForSingleObjectGenerally(handle, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
  // The upper bound also protects the two fixed arrays below, which are indexed up to `count - 1`.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || wait_all != FALSE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Owns the objects for the whole wait, because WaitAny sees only the raw pointers. Every return
  // releases the references.
  std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> held;
  std::array<KernelObject*, MAXIMUM_WAIT_OBJECTS> objects;
  // All handles are checked before anything is acquired, so an invalid one in the last place
  // cannot use up the signal of an earlier object. The order is kept, as the result is an index
  // into the caller's array.
  for (DWORD i = 0; i < count; ++i) {
    held[i] = platform::LookupHandle(handles[i]);
    if (held[i] == nullptr) return WAIT_FAILED;
    if (!held[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects[i] = held[i].get();
  }
  return WaitAny(objects.data(), count, milliseconds);
}

}  // namespace win
