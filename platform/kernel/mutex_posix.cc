#include "platform/kernel/mutex_posix.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/futex.h"
#include "platform/kernel/thread_sanitizer.h"

namespace platform::kernel_internal {
namespace {

#if defined(__GLIBC__) && defined(__PTHREAD_MUTEX_HAVE_PREV)
constexpr bool kRobustListInline = true;
#else
constexpr bool kRobustListInline = false;
#endif
constexpr long kRobustFutexOffset =
    static_cast<long>(offsetof(pthread_mutex_t, __data.__lock)) -
    static_cast<long>(offsetof(pthread_mutex_t, __data.__list.__next));

// The forking thread goes on in the child under another id.
void ForgetIdentityInChild() {
  t_identity = ThreadIdentity{};
}

}  // namespace

constinit thread_local ThreadIdentity t_identity __attribute__((tls_model("initial-exec")));

const ThreadIdentity& LookUpIdentity() {
  static const bool fork_handled = pthread_atfork(nullptr, nullptr, ForgetIdentityInChild) == 0;
  ThreadIdentity identity;
  identity.tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  identity.mutex_exit_armed = t_identity.mutex_exit_armed;
  void* head = nullptr;
  std::size_t length = 0;
  if (kRobustListInline && fork_handled && syscall(SYS_get_robust_list, 0, &head, &length) == 0 &&
      head != nullptr && length == sizeof(RobustListHead) &&
      static_cast<RobustListHead*>(head)->futex_offset == kRobustFutexOffset) {
    identity.robust = static_cast<RobustListHead*>(head);
  }
  identity.quick_robust = identity.mutex_exit_armed ? identity.robust : nullptr;
  t_identity = identity;
  return t_identity;
}

namespace {

// Releases once a mutex whose word names the calling thread; false if glibc finds it not owned.
// `acquired_at`: the mutex in the mapping it was acquired through, where that is another one.
inline bool UnlockMutex(const ThreadIdentity& self, pthread_mutex_t* mutex,
                        std::atomic<std::uint32_t>* word, pthread_mutex_t* acquired_at = nullptr) {
  if (self.robust == nullptr || mutex->__data.__owner != static_cast<int>(self.tid)) {
    return pthread_mutex_unlock(mutex) == 0;
  }
  void* tsan_mutex = acquired_at != nullptr ? acquired_at : mutex;
  TsanBeforeUnlock(tsan_mutex);
  if (--mutex->__data.__count != 0) {
    TsanAfterUnlock(tsan_mutex);
    return true;
  }
  self.robust->list_op_pending = LinkOf(mutex);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  UnlinkOwned(mutex);
  mutex->__data.__owner = 0;
  --mutex->__data.__nusers;
  // Sleepers set the waiters bit before they sleep (as glibc's and the kernel's wakes expect); a
  // release with the bit clear has nobody to wake.
  const bool waiters = (word->exchange(0, std::memory_order_release) & kMutexWaitersBit) != 0;
  TsanAfterUnlock(tsan_mutex);
  if (waiters) FutexWake(*word, 1, FutexScope::kShared);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.robust->list_op_pending = nullptr;
  return true;
}

// Ownership within this process. A mutex's word names its owner thread, which is proof enough for a
// release. A thread acquires the mutex through one mapping (the one of the handle it waited on),
// and that mapping is linked into the thread's robust list until the last release: `owner_here`
// marks it with the thread's id, so that closing its handle meanwhile keeps the mapping (pinned)
// instead of leaving the kernel a dangling link. Of the mappings whose mark names the mutex's owner
// there is at most one, since it has one owner; a mark that does not is left by a thread that ended
// owning.
//
// A thread that ends owning mutexes leaves them to the kernel's walk of its robust list, which
// marks them owner-died: the next wait returns WAIT_ABANDONED. Only mutexes of pinned mappings are
// released by the thread's exit hook itself (with the `abandoned` mark), so that their mappings can
// go with the thread.
std::mutex& PinMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::vector<std::shared_ptr<ObjectFile>>& PinnedFiles() {
  static auto* files = new std::vector<std::shared_ptr<ObjectFile>>();
  return *files;
}
// Every mutex mapping of this process, open or pinned (under PinMutex): a release through another
// handle than the acquiring one finds the acquiring mapping here.
std::vector<ObjectFile*>& MutexMappings() {
  static auto* files = new std::vector<ObjectFile*>();
  return *files;
}

void ForgetMapping(ObjectFile* file) {
  std::vector<ObjectFile*>& mappings = MutexMappings();
  auto it = std::find(mappings.begin(), mappings.end(), file);
  if (it != mappings.end()) mappings.erase(it);
}

// Takes `file` out of the pinned mappings, if it is there (under PinMutex).
std::shared_ptr<ObjectFile> Unpin(ObjectFile* file) {
  std::vector<std::shared_ptr<ObjectFile>>& pinned = PinnedFiles();
  for (auto it = pinned.begin(); it != pinned.end(); ++it) {
    if (it->get() == file) {
      std::shared_ptr<ObjectFile> found = std::move(*it);
      pinned.erase(it);
      ForgetMapping(file);
      return found;
    }
  }
  return nullptr;
}

bool OwnedBy(const ThreadIdentity& self, ObjectHeader* header) {
  return (MutexWord(header)->load(std::memory_order_relaxed) & kMutexTidMask) == self.tid;
}

// Whether the calling thread owns the mutex, through `file`'s mapping.
bool OwnedThroughHere(const ThreadIdentity& self, const ObjectFile& file) {
  return file.owner_here.load(std::memory_order_acquire) == self.tid &&
         OwnedBy(self, file.header());
}

void AbandonAtThreadExit(ObjectHeader* header) {
  header->abandoned.store(1, std::memory_order_release);
  // As many releases as it was acquired: one more would release a free mutex.
  for (unsigned count = header->mutex.__data.__count; count != 0; --count) {
    pthread_mutex_unlock(&header->mutex);
  }
}

struct MutexThreadExit {
  ~MutexThreadExit() {
    std::vector<std::shared_ptr<ObjectFile>> unpinned;  // closed after the lock
    std::lock_guard<std::mutex> guard(PinMutex());
    std::vector<std::shared_ptr<ObjectFile>>& pinned = PinnedFiles();
    for (auto it = pinned.begin(); it != pinned.end();) {
      ObjectFile* file = it->get();
      if (OwnedThroughHere(Identity(), *file)) {
        AbandonAtThreadExit(file->header());
        file->owner_here.store(0, std::memory_order_release);
        ForgetMapping(file);
        unpinned.push_back(std::move(*it));
        it = pinned.erase(it);
      } else {
        ++it;
      }
    }
  }
};
thread_local MutexThreadExit t_mutex_exit;

}  // namespace

MutexObject::MutexObject(std::shared_ptr<ObjectFile> file)
    : StoredObject(ObjectKind::kMutex, std::move(file)) {
  std::lock_guard<std::mutex> guard(PinMutex());
  MutexMappings().push_back(file_.get());
}

MutexObject::~MutexObject() {
  std::lock_guard<std::mutex> guard(PinMutex());
  // Owned through this mapping by a thread that lives; one that ended owning it was taken out of
  // the kernel's robust list, which marked the mutex.
  const std::uint32_t owner = file_->owner_here.load(std::memory_order_acquire);
  if (owner != 0 && (MutexWord(header())->load() & kMutexTidMask) == owner) {
    PinnedFiles().push_back(std::move(file_));
  } else {
    ForgetMapping(file_.get());
  }
}

// A mutex's word is glibc's lock word, which glibc's unlock and the kernel's dead-owner handling
// change and wake; they wake only when the waiters bit is set. So a waiter sleeps only on the
// word of an owned mutex with that bit set, taken from the word as it is now, after the waiter
// counted itself (the look before TryAcquire cannot serve: the mutex may have been taken and
// freed again since, with nobody set to wake a sleeper on a free mutex). Whatever the owner does
// next (release, die, or a new owner take it) either changes the word first, so the sleep does
// not begin, or sees the bit and wakes. A new owner sets the bit again while anyone is counted,
// so that the other sleepers are woken in turn.
bool MutexObject::BeforeSleep(FutexWaiter* waiter, HolderWatch* /*watch*/) {
  header()->sleepers.fetch_add(1, std::memory_order_seq_cst);
  std::atomic<std::uint32_t>* word = MutexWord(header());
  std::uint32_t seen = word->load(std::memory_order_seq_cst);
  for (;;) {
    if ((seen & kMutexTidMask) == 0) return false;  // free, or its owner died: take it
    if ((seen & kMutexWaitersBit) != 0 ||
        word->compare_exchange_weak(seen, seen | kMutexWaitersBit, std::memory_order_seq_cst)) {
      break;
    }
  }
  waiter->expected = seen | kMutexWaitersBit;
  return true;
}

void MutexObject::LeftWaitWithoutIt() {
  if ((MutexWord(header())->load() & kMutexTidMask) == 0) {
    FutexWake(*MutexWord(header()), 1, FutexScope::kShared);
  }
}

void MutexObject::WakeOneSleeper(std::atomic<std::uint32_t>* word) {
  FutexWake(*word, 1, FutexScope::kShared);
}

DWORD MutexObject::Release() {
  const ThreadIdentity& self = Identity();
  ObjectHeader* state = header();
  if (!OwnedBy(self, state)) return win::ERROR_NOT_OWNER;
  // Usually the last release comes through the acquiring handle; else through another handle of
  // the same mutex.
  if (state->mutex.__data.__count == 1) {
    if (!OwnedThroughHere(self, *file_)) return ReleaseAcquiredElsewhere(self);
    file_->owner_here.store(0, std::memory_order_release);
  }
  return UnlockMutex(self, &state->mutex, MutexWord(state)) ? win::ERROR_SUCCESS
                                                            : win::ERROR_NOT_OWNER;
}

DWORD MutexObject::TryAcquireThroughGlibc() {
  pthread_mutex_t* mutex = &header()->mutex;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == 0) {
    // Acquired again by its owner (through this handle or another one): only counted.
    if (mutex->__data.__count != 1) return win::WAIT_OBJECT_0;
    return FirstAcquisition();
  }
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(mutex);
    header()->abandoned.store(0);
    TookOwnership();
    return win::WAIT_ABANDONED;
  }
  if (rc == EAGAIN) return win::WAIT_FAILED;  // the recursion count is exhausted
  return win::WAIT_TIMEOUT;
}

void MutexObject::ArmThreadExit() {
  (void)&t_mutex_exit;  // registers the exit hook of this thread
  Identity();
  t_identity.mutex_exit_armed = true;
  t_identity.quick_robust = t_identity.robust;
}

DWORD MutexObject::ReleaseAcquiredElsewhere(const ThreadIdentity& self) {
  std::shared_ptr<ObjectFile> unpinned;  // closed after the lock
  std::lock_guard<std::mutex> guard(PinMutex());
  pthread_mutex_t* acquired_at = nullptr;
  for (ObjectFile* via : MutexMappings()) {
    if (via == file_.get() || via->path().empty() || via->path() != file_->path() ||
        !OwnedThroughHere(self, *via)) {
      continue;
    }
    via->owner_here.store(0, std::memory_order_release);
    acquired_at = &via->header()->mutex;
    unpinned = Unpin(via);
    break;
  }
  ObjectHeader* state = header();
  return UnlockMutex(self, &state->mutex, MutexWord(state), acquired_at) ? win::ERROR_SUCCESS
                                                                         : win::ERROR_NOT_OWNER;
}

}  // namespace platform::kernel_internal
