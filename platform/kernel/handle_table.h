// The process's handle table, and what a kind of waitable object must offer to it. Events, mutexes,
// semaphores and sections are the kernel-object module's kinds; process handles
// (platform/process) are another kind that registers here, so that the waits treat them all alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/futex.h"
#include "platform/win_types.h"

namespace platform {

enum class ObjectKind { kEvent, kMutex, kSemaphore, kSection, kProcess };

class KernelObject {
 public:
  KernelObject() = default;
  virtual ~KernelObject() = default;
  virtual ObjectKind Kind() const = 0;

  // Whether this is the kernel-object module's own object of `kind`: its hot calls test this instead
  // of calling through the virtual table, and then call the kind's final class directly.
  bool IsModuleKind(ObjectKind kind) const { return module_kind_ == static_cast<int>(kind) + 1; }

  // Waitable kinds. The word changes (and its sleepers are woken) whenever the object may have
  // become signalled, and never back to a value a waiter may still hold; a waiter reads it before
  // TryAcquire and sleeps on it only if TryAcquire failed.
  virtual bool Waitable() const { return false; }
  virtual FutexWaiter WaitWord() const { return {nullptr, 0, FutexScope::kPrivate}; }
  // Takes the signal if it is there: WAIT_OBJECT_0, or WAIT_ABANDONED for an abandoned mutex, or
  // WAIT_TIMEOUT when the object is not signalled now. Must not block.
  virtual win::DWORD TryAcquire() { return win::WAIT_TIMEOUT; }

  // What one wait keeps of one of its objects from one sleep to the next, for a kind whose state
  // can change without a wake-up (a holder's death): the holding it watches, and the platform time
  // (ClockNowMs) at which it must look again whether or not anything wakes it (0: no such time).
  struct HolderWatch {
    std::uint32_t holder = 0;
    std::uint32_t generation = 0;
    std::uint64_t interval_ms = 0;
    std::uint64_t look_at_ms = 0;
  };

  // Around each sleep of a waiter on WaitWord (after TryAcquire failed). A kind whose signaller
  // wakes only when told that someone sleeps announces the sleeper here and may adjust the expected
  // value, or return false when the object may be free now: the waiter then tries again without
  // sleeping. AfterSleep follows every BeforeSleep, whether the waiter slept or not. `watch` is
  // this wait's own, zero at its start.
  virtual bool BeforeSleep(FutexWaiter* /*waiter*/, HolderWatch* /*watch*/) { return true; }
  virtual void AfterSleep() {}
  // After a failed TryAcquire that begins a wait or ends it (its time is up, a wait of 0 ms
  // included): whether the object's holder has died and left it free, so the waiter tries again.
  virtual bool FreedFromDeadHolder() { return false; }
  // A waiter that slept on this object leaves the wait without taking it (it took another object of
  // a wait-any, or timed out): a kind that wakes one sleeper at a time passes that wake-up on.
  virtual void LeftWaitWithoutIt() {}

 protected:
  explicit KernelObject(ObjectKind module_kind) : module_kind_(static_cast<int>(module_kind) + 1) {}

 private:
  int module_kind_ = 0;  // the module's kind + 1; 0 for the kinds of other modules
};

// Enters an object into the table; the table keeps it until CloseHandle. Never returns null.
win::HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (GetLastError then ERROR_INVALID_HANDLE) for a handle that is
// not open in this process.
std::shared_ptr<KernelObject> LookupHandle(win::HANDLE handle);

// Takes a handle out of the table (CloseHandle). Returns false (GetLastError then
// ERROR_INVALID_HANDLE) for a handle that is not open. The object goes once no HandleUse of another
// thread still works on it.
bool RemoveHandle(win::HANDLE handle);

// A short, non-blocking use of the object behind a handle without taking a reference, for the calls
// that must cost no more than the operation itself (SetEvent, ReleaseMutex, a wait that need not
// sleep). The object stays alive while the use lasts, even if another thread closes the handle.
// One use at a time per thread; never sleep inside one (take LookupHandle's reference for that).
class HandleUse {
 public:
  explicit HandleUse(win::HANDLE handle);  // get() is null (ERROR_INVALID_HANDLE) if not open
  ~HandleUse();
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;
  KernelObject* get() const { return object_; }

 private:
  KernelObject* object_ = nullptr;
  void* hazard_ = nullptr;
};

}  // namespace platform
