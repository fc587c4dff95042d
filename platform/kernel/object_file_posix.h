// The storage behind a kernel object: for a named object a small file in `<runtime>/objects/`, mapped
// shared by every process that holds it; for an unnamed one a block of process memory (or, for a
// section, an anonymous memory file).
//
// Lifetime: every holder keeps a shared flock on the file. All creates, opens and closes run under one
// exclusive lock on `<runtime>/objects/.lock`, so a name is never half-alive: whoever can take the file
// lock exclusively under the namespace lock knows that no live process holds the object. A closer in
// that position removes the file; a creator in that position (a holder was killed) starts the object
// afresh. A process that dies releases its flocks with its descriptors, however it died.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/handle_table.h"
#include "platform/win_types.h"

namespace platform::kernel_internal {

constexpr std::uint32_t kObjectMagic = 0x4f4b564c;  // "LVKO"
// The header page; a section's memory follows it, page-aligned.
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::size_t kMaxNameLength = 259;

// Laid out once by the creator under the namespace lock; afterwards only the atomic state words and
// the mutex change.
struct ObjectHeader {
  std::uint32_t magic;
  std::uint32_t kind;  // ObjectKind
  std::uint32_t name_length;
  char name[kMaxNameLength + 1];
  std::uint64_t section_size;
  std::uint32_t page_protection;  // sections: PAGE_READONLY or PAGE_READWRITE
  // Event.
  std::uint32_t manual_reset;
  std::atomic<std::uint32_t> signalled;
  // Semaphore: the count in the low 32 bits. A semaphore of one unit also remembers in the high 32
  // bits which process took the unit (its ProcessTag, 0 when free), taken in the same exchange that
  // takes the unit, so that a unit never belongs to nobody: a waiter that finds the taker dead
  // gives the unit back, and leaves the dead taker's tag beside the free unit, which tells its next
  // taker that the holding before it did not end in order.
  std::atomic<std::uint64_t> count_and_taker;
  std::int32_t maximum;
  // Mutex: a robust, recursive pthread mutex held by the owning thread for as long as it owns the
  // object, so the kernel marks it EOWNERDEAD when the owner dies. A thread of a live process that ends
  // while owning releases it through its thread-exit hook and raises `abandoned` for the next owner.
  std::atomic<std::uint32_t> abandoned;
  std::atomic<std::uint32_t> sleepers;
  // Events and semaphores: counts every change that may have signalled the object. Their waiters
  // sleep on it rather than on the state, which can return to the value a waiter saw (a semaphore
  // taken and given back); this word never returns, short of 2^32 signals within one waiter's look.
  std::atomic<std::uint32_t> generation;
  pthread_mutex_t mutex;
};
static_assert(sizeof(ObjectHeader) <= kHeaderBytes);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

inline std::uint32_t CountOf(std::uint64_t count_and_taker) {
  return static_cast<std::uint32_t>(count_and_taker);
}
inline std::uint32_t TakerOf(std::uint64_t count_and_taker) {
  return static_cast<std::uint32_t>(count_and_taker >> 32);
}
inline std::uint64_t CountAndTaker(std::uint32_t count, std::uint32_t taker) {
  return std::uint64_t{taker} << 32 | count;
}

// Who a process is, in 32 bits: its id (below 2^22, the kernel's limit) and the low 10 bits of its
// start time, so that an id reused by a later process does not pass for the dead one.
// Every take of a lock semaphore asks for it: a load, with the lookup out of line.
extern std::atomic<std::uint32_t> g_own_process_tag;
std::uint32_t LookUpOwnProcessTag();
inline std::uint32_t OwnProcessTag() {
  const std::uint32_t tag = g_own_process_tag.load(std::memory_order_relaxed);
  return tag != 0 ? tag : LookUpOwnProcessTag();
}
// Whether the process of `tag` has ended (exited, killed, or a zombie that nobody reaped yet).
bool ProcessTagIsGone(std::uint32_t tag);

// The fields a creator chooses.
struct CreateParams {
  ObjectKind kind;
  std::uint64_t section_size = 0;  // sections only
  std::uint32_t page_protection = 0;  // sections only
  bool manual_reset = false;          // events
  bool initial_state = false;         // events
  std::int32_t initial_count = 0;     // semaphores; 0 of a maximum of 1: the creator holds the unit
  std::int32_t maximum = 0;           // semaphores
};

class ObjectFile {
 public:
  ~ObjectFile();
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  // Create-or-open (`create`) or open-only of a named object. Returns ERROR_SUCCESS with `*out` set and
  // `*existed` telling whether the object was alive already, or a Win32 error number.
  static win::DWORD OpenNamed(const std::string& name, const CreateParams& params, bool create,
                              std::shared_ptr<ObjectFile>* out, bool* existed);
  // An object private to this process.
  static win::DWORD CreateUnnamed(const CreateParams& params, std::shared_ptr<ObjectFile>* out);

  ObjectHeader* header() const { return header_; }
  FutexScope scope() const { return scope_; }
  // The descriptor whose bytes from kHeaderBytes on are the section's memory (sections only).
  int fd() const { return fd_; }
  // Named objects: the file's path, which identifies the object across this process's handles.
  const std::string& path() const { return path_; }
  // Named objects: the slot whose lock marks this opening as living (see CountLiveOpenings); -1
  // when it has none.
  off_t opening_slot() const { return opening_slot_; }

  // Mutexes: the thread of this process (its id) that owns the mutex through this mapping, 0 when
  // none. Only the owning thread sets it, so it needs no lock; a closer compares it with the
  // mutex's owner to keep the mapping while it is owned. A thread that ended owning leaves it set,
  // and the kernel's mark of the mutex then tells that nobody owns it through here any more.
  std::atomic<std::uint32_t> owner_here{0};

 private:
  ObjectFile() = default;

  // Named objects: the objects directory's descriptor (the runtime directory keeps it open) and the
  // file's name in it; the path only identifies the file and names it in messages.
  int directory_fd_ = -1;
  std::string file_name_;
  std::string path_;  // empty for unnamed objects
  int fd_ = -1;
  off_t opening_slot_ = -1;
  ObjectHeader* header_ = nullptr;
  bool header_mapped_ = false;
  FutexScope scope_ = FutexScope::kPrivate;
};

// The file name of an object name: readable when the name is plain, unique for every name.
std::string EncodeObjectName(const std::string& name);

// Sets up the fresh header of a new object.
void InitializeHeader(ObjectHeader* header, const std::string& name, const CreateParams& params,
                      bool process_shared);

// The futex word of a mutex header: glibc's lock word of the pthread mutex (owner thread id, waiter
// and owner-died bits), which is what its unlock and the kernel's robust-list walk change and wake.
inline std::atomic<std::uint32_t>* MutexWord(ObjectHeader* header) {
  static_assert(sizeof(header->mutex.__data.__lock) == sizeof(std::uint32_t));
  return reinterpret_cast<std::atomic<std::uint32_t>*>(&header->mutex.__data.__lock);
}
constexpr std::uint32_t kMutexWaitersBit = 0x80000000u;  // FUTEX_WAITERS
constexpr std::uint32_t kMutexOwnerDiedBit = 0x40000000u;  // FUTEX_OWNER_DIED
constexpr std::uint32_t kMutexTidMask = 0x3fffffffu;

// The live objects of this runtime directory, for the objects tool. Files whose holders have all died
// are removed on the way.
struct ObjectSnapshot {
  std::string name;
  ObjectKind kind;
  std::uint64_t section_size;
  bool manual_reset;
  bool signalled;
  std::uint32_t count;
  std::int32_t maximum;
  std::uint32_t owner_tid;  // 0: not owned
  bool abandoned;
  std::vector<int> holder_pids;
};
win::DWORD SnapshotObjects(std::vector<ObjectSnapshot>* out);

// The openings of a named object's file that living processes hold, this one included (each keeps a
// lock on a slot of its own; the kernel drops those of a process that dies). ERROR_NOT_SUPPORTED
// when this opening has no slot. Counting stops once `enough` are found.
win::DWORD CountLiveOpenings(const ObjectFile& file, std::uint32_t* count, std::uint32_t enough);

}  // namespace platform::kernel_internal
