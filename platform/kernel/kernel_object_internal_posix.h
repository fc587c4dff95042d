// What the kernel-object files share: the base of the kinds whose state lives in an ObjectFile,
// the signalling of the kinds that wake on their generation, and the wait over several objects.
// The kinds' own classes are in event_posix.h, semaphore_posix.h, mutex_posix.h and
// section_posix.h; the calls of kernel_objects.h over them are in kernel_objects_posix.cc.
//
// Everything here is hidden: the fast paths of the calls reach it directly rather than through the
// library's offset table, and no other module has any business with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/object_file_posix.h"

#pragma GCC visibility push(hidden)

namespace platform::kernel_internal {

using win::DWORD;

// The state of every kind lives in its ObjectFile's header; the classes only give it behaviour.
class StoredObject : public KernelObject {
 public:
  StoredObject(ObjectKind kind, std::shared_ptr<ObjectFile> file)
      : KernelObject(kind), header_(file->header()), file_(std::move(file)) {}

  const ObjectFile& stored_file() const { return *file_; }

 protected:
  // The header is the file's for the file's whole life; kept here to spare the fast paths a load.
  ObjectHeader* header() const { return header_; }
  FutexScope scope() const { return file_->scope(); }

 private:
  ObjectHeader* const header_;

 protected:
  std::shared_ptr<ObjectFile> file_;
};

// Events and semaphores wake only when someone sleeps on them, so that the common signal to nobody
// costs no system call. Their waiters sleep on the object's generation, never on its state: a state
// word can come back to the value a waiter read (a semaphore at 1 taken and given back by another
// process between the waiter's look and its sleep), and a sleep on that value would outlast the
// signal. The protocol:
//   waiter:    read the generation g; TryAcquire; if that failed, count itself in `sleepers`, look
//              at the state once more (and take it instead of sleeping if it is signalled now),
//              then sleep while the generation is still g;
//   signaller: change the state; read `sleepers`; if it is not 0, advance the generation and wake.
// The state change, the count and the two reads are full barriers, and so is the futex's own read
// of the word: either the signaller sees the sleeper (and its advance stops the sleep from
// beginning, or its wake ends it), or the sleeper's second look sees the new state. A signal before
// the waiter read g is one TryAcquire sees, so no signal falls between. A signal to nobody costs
// the state change alone. A sleeper killed while asleep stays counted: the object then wakes
// needlessly, but never misses a sleeper.
inline FutexWaiter GenerationWord(ObjectHeader* header, FutexScope scope) {
  return {&header->generation, header->generation.load(std::memory_order_acquire), scope};
}

// After a change of state that may signal the object, made by a sequentially consistent
// read-modify-write.
inline void AnnounceSignal(ObjectHeader* header, FutexScope scope) {
  if (header->sleepers.load(std::memory_order_seq_cst) != 0) {
    header->generation.fetch_add(1, std::memory_order_seq_cst);
    FutexWake(header->generation, INT32_MAX, scope);
  }
}

// Wait-any over `count` waitable objects, in wait_posix.cc.
DWORD WaitAny(KernelObject* const* objects, std::size_t count, DWORD milliseconds);

}  // namespace platform::kernel_internal

#pragma GCC visibility pop
